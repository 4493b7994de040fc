#include "app/app.h"

int main(int argc, char** argv) { return sitedex::runSitedex(argc, argv); }

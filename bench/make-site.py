#!/usr/bin/env python3
"""Writes a generated German blog as a static HTML copy, the way a blog
exporter leaves it, for sitedex's benchmarks: posts under
YYYY/MM/slug/index.html with a WordPress-style theme around the content
blocks (entry-header, entry-info, entry-content), date, author, category and
tag archives, pagination, a few static pages and some markup oddities.

    make-site.py --out DIR [--pages N] [--seed S] [--stop-words FILE]

Exactly N pages (files whose name ends in .html, in any letter case) of
40-80 KB, about 58 KB on average; N=2000 gives about 117 MB. The same
arguments give the same bytes: every random choice comes from a generator
seeded from the seed and its purpose. Python 3 standard library only."""

import argparse
import bisect
import datetime
import hashlib
import os
import random
import re


# Common German words that a site's stop-word list holds. All lower case;
# every one is used in the generated text, most of them often.
STOP_WORDS = """
aber alle allem allen aller alles als also am an andere anderem anderen
anderer anderes auch auf aus bei beide beiden beim bereits bin bis bisher
bist bitte bzw da dabei dadurch dafür dagegen daher damals damit danach
dann daran darauf darum das dass davon dazu dein deine dem den denen denn
dennoch der deren des deshalb dessen dich die dies diese diesem diesen
dieser dieses dir doch dort du durch eben ebenfalls ebenso ein eine einem
einen einer eines einfach einige einigen einmal er es etwa etwas euch
euer fast für ganz gar gegen gerade gewesen gibt habe haben hat hatte
hatten heute hier hin hinter ich ihm ihn ihnen ihr ihre ihrem ihren ihrer
im immer in indem ins ist ja jede jedem jeden jeder jedes jedoch jene
jetzt kann kaum kein keine keinen können könnte lassen man manche
manchmal mehr mein meine meinem meinen meiner mich mir mit muss musste
nach nachdem neben nicht nichts noch nun nur ob obwohl oder ohne schon
sehr sein seine seinem seinen seiner seit selbst sich sie sind so sogar
solche soll sollte sondern sonst sowie sowohl über um und uns unser
unsere unter viel viele vom von vor wann war waren warum was weder weil
weiter welche welchem welchen welcher wenig wenn wer werde werden wie
wieder will wir wird wo wohl wollen wollte worden wurde wurden würde
zu zum zur zwar zwischen
""".split()

# The most frequent of them, most frequent first: the text draws function
# words in this order of weight, the rest of the list after them.
FREQUENT = """
der die und in den von zu das mit sich des auf für ist im dem nicht ein
eine als auch es an er so dass sie nach wird bei einer um am sind noch wie
einem über einen zum war haben nur oder aber vor zur bis mehr durch man
wurde ich wir kann hat werden ihre dann unter sehr selbst schon hier doch
""".split()

# Lines of the stop-word file that are phrases (removed before splitting).
STOP_PHRASES = ["zum beispiel", "z.b.", "<br>", "d.h."]

NOUNS = """
Abend Abenteuer Absatz Acker Adresse Alltag Altstadt Ampel Anfang Angebot
Anleitung Ansicht Antwort Apfel Apotheke Arbeit Artikel Arzt Aufgabe
Ausflug Ausgabe Aussicht Ausstellung Auto Bach Backofen Bahn Bahnhof Balkon
Bank Bauer Baum Baustelle Beere Beitrag Berg Bericht Beruf Besuch Besucher
Bett Biene Bild Birne Blatt Blick Blitz Blume Boden Boot Brief Brot
Brücke Bruder Brunnen Buch Buchstabe Büro Burg Bürger Butter Chor Dach
Decke Denkmal Diagramm Dorf Drache Donner Dünger Ecke Ei Eiche Eimer
Einladung Einwohner Eis Eisen Energie Ente Entscheidung Erde Erfahrung
Erfolg Ergebnis Erinnerung Ernte Essen Fahrer Fahrrad Fall Familie Farbe
Feder Fehler Feier Feierabend Feld Fenster Ferien Fest Feuer Feuerwehr
Film Firma Fisch Flasche Fleisch Flughafen Flur Fluss Folge Form Foto
Frage Frau Freiheit Freund Freude Frieden Friedhof Frost Frucht Frühling
Frühstück Fuchs Fußball Gabel Garten Gasse Gast Gebäude Gedanke Gedicht
Gefühl Geheimnis Geld Gemeinde Gemüse Gericht Geschenk Geschichte Gesetz
Gespräch Gesundheit Getreide Gewitter Gewürz Gipfel Glas Glocke Glück
Gras Grenze Größe Grund Gruppe Gurke Hafen Hagel Hälfte Halle Hand
Handwerk Haus Haut Hecke Heft Heimat Held Hemd Herbst Herd Herz Himmel
Hinweis Hitze Hochzeit Hof Hoffnung Höhe Holz Honig Hose Hotel Hügel Hund
Hütte Idee Insel Insekt Jacke Jahr Jahrhundert Jugend Kaffee Kalender
Kälte Kamera Kapelle Kapitel Karte Kartoffel Käse Katze Keller Kerze Kind
Kino Kirche Kirsche Klang Kleid Kloster Knopf Koffer Kollege Kompass König
Königin Konzert Kopf Korb Kraft Krankheit Kraut Kreis Kreuzung Küche
Kuchen Kugel Kunde Kunst Kurs Lampe Land Landschaft Länge Lärm Laub Leben
Lehrer Leiter Leser Licht Lied Liste Löffel Lösung Luft Lust Macht
Mahlzeit Mannschaft Mantel Märchen Markt Maschine Mauer Meer Meinung Menge
Mensch Messer Milch Minute Mittag Mitte Möhre Monat Mond Morgen Motor
Mühle Müll Museum Musik Mutter Mütze Nachbar Nachmittag Nachricht Nacht
Nadel Nähe Natur Nebel Nest Netz Notiz Obst Ofen Ohr Ordnung Ort Ostern
Paket Papier Park Partei Pause Pfad Pfanne Pferd Pflanze Pflaume Plan
Planet Platz Politik Polizei Post Preis Problem Projekt Quelle Rad Radweg
Rasen Rathaus Rätsel Raum Rechnung Regal Regel Regen Region Reifen Reise
Rezept Richtung Ritter Rock Rose Rücken Rucksack Ruhe Ruine Saal Saft
Salat Salz Samen Sand Satz Schaf Schal Schatten Schatz Scheune Schiff
Schild Schinken Schlüssel Schloss Schmerz Schnee Schrank Schrift Schuh
Schule Schüler Schwester See Seele Segel Seite Sessel Sicherheit Sitzung
Sofa Sohn Sommer Sonne Sorge Spiegel Spiel Sport Sprache Spur Stadt Stall
Stau Stein Stelle Stern Steuer Stille Stimme Strand Straße Strauch Strom
Stück Student Studie Stuhl Stunde Sturm Suppe Tabelle Tag Tagebuch Tal
Tasche Tasse Tat Tau Teich Teil Telefon Teller Teppich Termin Text
Theater Tier Tisch Tochter Tomate Topf Tor Treffen Treppe Tür Turm Uhr
Ufer Umleitung Umwelt Unterricht Urlaub Vater Verein Verkehr Vertrag
Vogel Volk Vorhang Wagen Wahl Wahrheit Wald Wand Wanderung Wärme Wasser
Weg Weide Wein Welle Welt Werk Werkstatt Werkzeug Wetter Wiese Wind
Winter Wirtschaft Woche Wochenende Wohnung Wolke Wolle Wort Wunsch Wurst
Wurzel Zahl Zahn Zaun Zeit Zeitung Zelt Ziel Zimmer Zucker Zug Zweig
Zwiebel
""".split()

ADJECTIVES = """
alt arm bekannt bequem billig bitter blau braun breit bunt dicht dick
dunkel dünn echt eigen einfach eng ernst fein fern fest fett feucht
fleißig flach frei fremd frisch froh fröhlich früh ganz gelb gemütlich
genau gering gerecht gesund glatt gleich golden grau grob groß grün
günstig gut hart heiß hell herrlich hoch hübsch jung kalt kahl klar klein
klug knapp krank kräftig kühl kurz lang langsam laut leer leicht leise
lieb lustig mild modern munter müde nah nass neu nett nützlich offen
praktisch prächtig rasch rau recht reich reif rein rot ruhig rund sanft
sauber sauer schlank schlau schlecht schmal schnell schön schwach schwarz
schwer seltsam sicher spät spitz stark steil still stolz streng süß tief
teuer tot treu trocken trüb voll wach wahr warm weich weise weiß weit
wild wichtig zart zahm
""".split()

# Weak verbs by stem; the forms follow the regular pattern.
VERBS = """
arbeit bau besuch bestell bezahl brauch dank deck drück eil erklär erzähl
fehl feier folg frag füll führ glaub grüß hol hör hoff kauf kehr kenn
klär kletter koch kost lach leb leg lehr lern lieb lob mach mal meld
merk miet öffn pack pflanz plan prüf putz rechn red reis rett sag sammel
schau schenk schick schütz segel setz spar spiel stell stimm such tanz
teil träum üb wander wart wechsel weck wohn wünsch zahl zeig zähl
""".split()

# Verbs in -ieren: no ge- in the participle.
IER_VERBS = """
diskut fotograf informier interessier kontrollier markier notier organis
passier probier reparier renovier sortier studier telefonier trainier
""".split()

PREFIXES = "ab an auf aus bei ein mit nach vor zu um durch be ver er zer über unter".split()

ADVERBS = """
abends allerdings anfangs bald bekanntlich besonders bestimmt damals
deutlich draußen drinnen endlich eher erstens gern gestern häufig
hoffentlich inzwischen irgendwann leider meistens morgens natürlich neulich
nirgends oben oft plötzlich schließlich selten sicherlich sofort trotzdem
unten vielleicht vorher wahrscheinlich wirklich ziemlich zuerst zufällig
zuletzt zusammen
""".split()

# Names and loan words a German blog uses.
OTHER = """
Blog Podcast Workshop Update Newsletter Smartphone Laptop Software Online
Festival Team Meeting Homeoffice Playlist Selfie Camping Picknick Café
Restaurant Pizza Pasta Tofu Müsli Joghurt Schokolade Marmelade Brezel
Hamburg München Berlin Köln Dresden Leipzig Bremen Nürnberg Freiburg
Rostock Kassel Würzburg Lübeck Passau Konstanz Heidelberg Rhein Elbe
Donau Ostsee Nordsee Alpen Harz Eifel Schwarzwald Bodensee Allgäu
""".split()

MONTHS = ["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
          "September", "Oktober", "November", "Dezember"]

AUTHORS = [("anna", "Anna Becker"), ("jonas", "Jonas Weber"), ("lena", "Lena Hoffmann"),
           ("paul", "Paul Schröder"), ("miriam", "Miriam Öztürk")]

CATEGORIES = [("garten", "Garten"), ("kueche", "Küche"), ("reisen", "Reisen"),
              ("handwerk", "Handwerk"), ("familie", "Familie"), ("natur", "Natur"),
              ("stadtleben", "Stadtleben"), ("technik", "Technik"), ("kultur", "Kultur"),
              ("gesundheit", "Gesundheit"), ("verein", "Verein"), ("allgemein", "Allgemein")]

COMMENTERS = ["Karin", "Thomas M.", "Sabine", "Uwe aus Kassel", "Petra", "Jürgen",
              "Birgit W.", "Stefan", "Gabi", "Horst", "Ingrid", "Frank", "Monika",
              "Dieter", "Sven", "Katrin", "Jörg", "Ute", "Björn", "Anke"]


def noun_forms(noun):
    """Plural and case forms of a noun, roughly by its ending."""
    if noun.endswith("e"):
        return [noun + "n"]
    if noun.endswith(("el", "er", "en")):
        return [noun + "n", noun + "s"]
    if noun.endswith(("ung", "heit", "keit", "schaft", "ion", "tät")):
        return [noun + "en"]
    return [noun + "e", noun + "en", noun + "es"]


def adjective_forms(adj):
    """Declined, comparative and superlative forms of an adjective."""
    stem = adj[:-1] if adj.endswith("e") else adj
    forms = [stem + e for e in ("e", "en", "er", "es", "em")]
    if len(adj) <= 7:
        comp = stem + "er"
        forms += [comp, comp + "e", comp + "en", stem + "sten", stem + "ste"]
    return forms


def verb_forms(stem):
    """Present, past and participle forms of a weak verb, and the
    infinitives and participles with a prefix."""
    e = "e" if stem.endswith(("t", "d", "n", "m")) else ""
    inf = stem + ("n" if stem.endswith(("el", "er")) else "en")
    forms = [inf, stem + "e", stem + e + "st", stem + e + "t",
             stem + e + "te", stem + e + "ten", "ge" + stem + e + "t"]
    for prefix in PREFIXES:
        inseparable = prefix in ("be", "ver", "er", "zer")
        forms.append(prefix + inf)
        forms.append(prefix + (stem + e + "t" if inseparable else "ge" + stem + e + "t"))
    return forms


def ier_verb_forms(stem):
    base = stem if stem.endswith("ier") else stem + "ier"
    return [base + "en", base + "e", base + "st", base + "t", base + "te", base + "ten"]


def link_letter(noun):
    """The joint between the parts of a compound noun."""
    if noun.endswith(("ung", "heit", "keit", "schaft", "ion", "tät", "tum", "ling")):
        return "s"
    if noun.endswith("e") and len(noun) > 4:
        return "n"
    return ""


# ---- vocabulary -------------------------------------------------------------

def build_vocabulary(rng, size):
    """Content words ranked from common to rare: base words, then their
    forms, then compounds, each tier shuffled. Distinct after lower-casing
    (the indexer lower-cases) and never a stop word."""
    stop = set(STOP_WORDS)
    seen = set()
    ranked = []

    def add_tier(words):
        words = list(words)
        rng.shuffle(words)
        for w in words:
            key = w.lower()
            if key in seen or key in stop or len(w) < 3:
                continue
            seen.add(key)
            ranked.append(w)

    add_tier(NOUNS + ADJECTIVES + ADVERBS + OTHER + MONTHS +
             [s + ("n" if s.endswith(("el", "er")) else "en") for s in VERBS] +
             [s + ("ieren" if not s.endswith("ier") else "en") for s in IER_VERBS])
    forms = []
    for n in NOUNS:
        forms += noun_forms(n)
    for a in ADJECTIVES:
        forms += adjective_forms(a)
    for v in VERBS:
        forms += verb_forms(v)
    for v in IER_VERBS:
        forms += ier_verb_forms(v)
    add_tier(forms)
    # Compounds: noun + noun, adjective + noun, now and then hyphenated.
    compounds = []
    while len(ranked) + len(compounds) < size * 1.3:
        head = rng.choice(NOUNS) if rng.random() < 0.8 else rng.choice(ADJECTIVES).capitalize()
        tail = rng.choice(NOUNS)
        if head == tail:
            continue
        if rng.random() < 0.06:
            word = head + "-" + tail
        else:
            word = head + link_letter(head) + tail.lower()
        if rng.random() < 0.25:
            word = rng.choice(noun_forms(word))
        compounds.append(word)
    add_tier(compounds)
    return ranked[:size]


class Sampler:
    """Draws from a ranked list with Zipf-Mandelbrot weights (s, q)."""

    def __init__(self, rng, items, s, q):
        self.rng = rng
        self.items = items
        total = 0.0
        cum = []
        for i in range(len(items)):
            total += 1.0 / (i + q) ** s
            cum.append(total)
        self.cum = cum
        self.total = total

    def draw(self):
        return self.items[bisect.bisect_left(self.cum, self.rng.random() * self.total)]


# ---- text ---------------------------------------------------------------------

class Writer:
    """Sentences and paragraphs of German-looking prose."""

    ABBREVIATIONS = ["z.B.", "usw.", "d.h.", "bzw.", "ca.", "ggf.", "u.a."]
    REFERENCES = ["&nbsp;", "&amp;", "&#8211;", "&hellip;", "&raquo;"]

    def __init__(self, rng, vocabulary):
        self.rng = rng
        # Weights tuned so that 2,000 pages hold about 30,000 distinct words.
        self.content = Sampler(rng, vocabulary, 1.58, 20.0)
        function_words = list(dict.fromkeys(FREQUENT + STOP_WORDS))
        self.function = Sampler(rng, function_words, 1.0, 2.0)

    def word(self):
        rng = self.rng
        if rng.random() < 0.42:
            return self.function.draw()
        return self.content.draw()

    def sentence(self, lo=5, hi=20):
        rng = self.rng
        n = rng.randint(lo, hi)
        words = [self.word() for _ in range(n)]
        r = rng.random()
        if r < 0.10:
            words.insert(rng.randrange(len(words)), rng.choice(
                ["2021", "3 %", "100 %", "12,5", "1.000", "25 Euro", "1989", "7 Kilometer", "14 Uhr"]))
        elif r < 0.14:
            words.insert(rng.randrange(len(words)), rng.choice(self.ABBREVIATIONS))
        elif r < 0.16:
            words.insert(rng.randrange(len(words)), "zum Beispiel")
        elif r < 0.19:
            words.insert(rng.randrange(1, len(words)), rng.choice(self.REFERENCES))
        if n > 8 and rng.random() < 0.5:
            i = rng.randrange(2, n - 2)
            words[i] += rng.choice([",", ",", ",", ":", ";"])
        if n > 10 and rng.random() < 0.12:
            i = rng.randrange(1, n - 4)
            words[i] = "„" + words[i]
            words[i + 2] += "“"
        if rng.random() < 0.05:
            i = rng.randrange(0, n - 1)
            words[i] = "(" + words[i]
            words[i + 1] += ")"
        first = words[0]
        words[0] = first[:1].upper() + first[1:]
        return " ".join(words) + rng.choice([".", ".", ".", ".", ".", "!", "?", " &hellip;"])

    def plain(self, sentences):
        return " ".join(self.sentence() for _ in range(sentences))

    def title(self):
        rng = self.rng
        words = [self.content.draw() for _ in range(rng.randint(2, 5))]
        if rng.random() < 0.4:
            words.insert(rng.randrange(len(words)), self.function.draw())
        t = " ".join(words)
        t = t[:1].upper() + t[1:]
        return t + rng.choice(["", "", "", "?", "!", ": ein Rückblick", " – Teil 2"])


def slugify(text):
    out = []
    for ch in text.lower():
        out.append({"ä": "ae", "ö": "oe", "ü": "ue", "ß": "ss"}.get(ch, ch))
    slug = re.sub(r"[^a-z0-9]+", "-", "".join(out)).strip("-")
    return slug[:60].rstrip("-") or "beitrag"


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


# ---- the site's contents ----------------------------------------------------------

SITE = "Zwischen Feld und Stadt"
BASE = "https://www.example.org"
PREFIX = "/wp/"


class Post:
    __slots__ = ("num", "title", "slug", "date", "author", "categories", "tags", "path",
                 "url", "first_block", "excerpt", "oddity")


def month_name(date):
    return MONTHS[date.month - 1]


def german_date(date):
    return f"{date.day}. {month_name(date)} {date.year}"


class Site:
    def __init__(self, seed, pages):
        self.seed = seed
        self.rngs = {}
        rng = self.rng("vocabulary")
        self.vocabulary = build_vocabulary(rng, 62000)
        self.writer = Writer(self.rng("text"), self.vocabulary)
        self.tags = self.make_tags(max(5, pages // 30))
        self.plan(pages)

    def rng(self, purpose):
        """One generator per purpose, seeded from the run's seed, so that a
        change in one part of the site leaves the others as they were."""
        if purpose not in self.rngs:
            digest = hashlib.sha256(f"{self.seed}/{purpose}".encode()).digest()
            self.rngs[purpose] = random.Random(int.from_bytes(digest[:8], "big"))
        return self.rngs[purpose]

    def make_tags(self, count):
        rng = self.rng("tags")
        names = []
        seen = set()
        pool = NOUNS + OTHER
        while len(names) < count:
            name = rng.choice(pool)
            if rng.random() < 0.3:
                name = rng.choice(ADJECTIVES).capitalize() + " " + name
            slug = slugify(name)
            if slug in seen:
                continue
            seen.add(slug)
            names.append((slug, name))
        return names

    def plan(self, pages):
        """Chooses the number of posts so that the site has exactly `pages`
        .html files: fixed pages, archives, tags, pagination and posts."""
        fixed = 1 + 4 + 3 + len(AUTHORS) + len(CATEGORIES) + len(self.tags)  # home, static, odd files

        def pages_with(posts):
            months = self.months_of(self.post_dates(posts))
            years = {y for y, _ in months}
            return fixed + posts + len(months) + len(years) + (posts + 9) // 10 - 1  # pagination from page 2

        posts = max(1, pages - fixed)
        while posts > 1 and pages_with(posts) > pages:
            posts -= max(1, (pages_with(posts) - pages) * 10 // 12)
        self.dates = self.post_dates(posts)
        # The rest (pagination steps by ten) is made up with short notes.
        self.extra_pages = pages - pages_with(posts)
        if self.extra_pages < 0:
            raise SystemExit(f"make-site: cannot lay out {pages} pages (too few)")

    def post_dates(self, count):
        rng = random.Random(f"{self.seed}/dates/{count}")
        # About 13 posts a month, over ten years at most: a small site is a
        # young blog, not ten years of month archives around a few posts.
        end = datetime.datetime(2024, 12, 28, 20, 0)
        months = min(120, max(6, count // 13))
        start = max(datetime.datetime(2015, 1, 3, 8, 0), end - datetime.timedelta(days=int(months * 30.44)))
        span = (end - start).total_seconds()
        dates = []
        for i in range(count):
            t = span * (i + rng.random() * 0.9) / count
            dates.append(start + datetime.timedelta(seconds=int(t)))
        return dates

    @staticmethod
    def months_of(dates):
        return sorted({(d.year, d.month) for d in dates})

    def make_posts(self):
        rng = self.rng("posts")
        posts = []
        slugs = set()
        oddities = ["unclosed", "misnested", "script", "style", "table", "deep", "latin1", "comments", "noscript"]
        for num, date in enumerate(self.dates):
            p = Post()
            p.num = num + 100
            p.title = self.writer.title()
            slug = slugify(p.title)
            base_slug, k = slug, 2
            while (date.year, date.month, slug) in slugs:
                slug = f"{base_slug}-{k}"
                k += 1
            slugs.add((date.year, date.month, slug))
            p.slug = slug
            p.date = date
            p.author = rng.choice(AUTHORS)
            p.categories = rng.sample(CATEGORIES, rng.choice([1, 1, 1, 2]))
            p.tags = rng.sample(self.tags, min(len(self.tags), rng.randint(1, 4)))
            p.path = f"{date.year:04d}/{date.month:02d}/{slug}/index.html"
            p.url = f"{PREFIX}{date.year:04d}/{date.month:02d}/{slug}/"
            # One post in 60 carries an oddity of old or hand-edited markup,
            # each kind in turn, so that 2,000 pages hold every kind thrice.
            p.oddity = oddities[(num // 60) % len(oddities)] if num % 60 == 30 else None
            p.first_block = None
            p.excerpt = None
            posts.append(p)
        return posts


# ---- markup ---------------------------------------------------------------------

def make_stylesheet(rng):
    """The theme's inline stylesheet: the same on every page, about 9 KB."""
    selectors = ["body", ".site", ".site-header", ".site-title", ".site-description",
                 ".main-navigation", ".main-navigation ul", ".main-navigation li",
                 ".main-navigation a", ".menu-toggle", ".site-content", ".content-area",
                 ".entry-header", ".entry-title", ".entry-info", ".entry-content",
                 ".entry-content p", ".entry-content h2", ".entry-content ul",
                 ".entry-content blockquote", ".entry-footer", ".cat-links", ".tags-links",
                 ".post-navigation", ".nav-links", ".nav-previous", ".nav-next",
                 ".comments-area", ".comment-list", ".comment-body", ".comment-meta",
                 ".comment-content", ".reply", ".comment-respond", ".widget-area",
                 ".widget", ".widget-title", ".widget ul", ".widget li", ".tagcloud a",
                 ".site-footer", ".site-info", ".screen-reader-text", ".wp-block-image",
                 ".wp-block-image figcaption", ".wp-block-quote", ".sharedaddy",
                 ".sd-title", ".share-facebook", ".share-twitter", ".share-email",
                 ".pagination", ".page-numbers", ".page-numbers.current", ".archive-title",
                 ".search-form", ".search-field", ".search-submit", ".avatar", ".says"]
    props = ["margin: 0 0 1.5em", "padding: 0.5em 1em", "color: #3a3a3a", "color: #1e73be",
             "font-size: 0.875rem", "font-size: 1.25rem", "line-height: 1.6",
             "font-weight: 700", "display: block", "display: flex", "flex-wrap: wrap",
             "border-bottom: 1px solid #e8e8e8", "background: #f7f7f7",
             "text-decoration: none", "list-style: none", "max-width: 100%",
             "border-radius: 3px", "letter-spacing: 0.02em", "text-transform: uppercase",
             "word-wrap: break-word", "clear: both", "overflow: hidden"]
    rules = []
    for sel in selectors:
        chosen = rng.sample(props, rng.randint(2, 5))
        rules.append(sel + " {" + "; ".join(chosen) + "}")
        if rng.random() < 0.4:
            rules.append(sel + ":hover {" + rng.choice(props) + "}")
    rules.append("@media (max-width: 768px) {" + " ".join(
        sel + " {" + rng.choice(props) + "}" for sel in selectors[:40]) + "}")
    return "\n".join(rules)


ICON = ('<svg class="icon icon-{0}" aria-hidden="true" role="img" width="16" height="16" '
        'viewBox="0 0 24 24"><path d="M12 2C6.5 2 2 6.5 2 12s4.5 10 10 10 10-4.5 10-10S17.5 2 12 2zm0 '
        '18c-4.4 0-8-3.6-8-8s3.6-8 8-8 8 3.6 8 8-3.6 8-8 8z"></path></svg>')


class Theme:
    """Everything outside the content blocks."""

    def __init__(self, site, rng):
        self.site = site
        self.rng = rng
        self.style = make_stylesheet(rng)
        nav = ['<nav id="site-navigation" class="main-navigation" aria-label="Hauptmenü">',
               '<button class="menu-toggle" aria-controls="primary-menu" aria-expanded="false">'
               + ICON.format("menu") + '<span class="screen-reader-text">Menü</span></button>',
               '<ul id="primary-menu" class="menu">',
               f'<li class="menu-item menu-item-home"><a href="{PREFIX}">Start</a></li>']
        for i, (slug, name) in enumerate(CATEGORIES[:8]):
            nav.append(f'<li class="menu-item menu-item-type-taxonomy menu-item-{300 + i}">'
                       f'<a href="{PREFIX}category/{slug}/">{esc(name)}</a>')
            if i % 3 == 0:
                nav.append('<ul class="sub-menu">')
                for slug2, name2 in CATEGORIES[8:]:
                    nav.append(f'<li class="menu-item"><a href="{PREFIX}category/{slug2}/">'
                               f'{esc(name2)}</a></li>')
                nav.append('</ul>')
            nav.append('</li>')
        nav.append(f'<li class="menu-item"><a href="{PREFIX}ueber-uns/">Über uns</a></li>')
        nav.append(f'<li class="menu-item"><a href="{PREFIX}kontakt/">Kontakt</a></li>')
        nav.append('</ul></nav>')
        self.header = "\n".join([
            '<div id="page" class="site">',
            '<a class="skip-link screen-reader-text" href="#content">Zum Inhalt springen</a>',
            '<header id="masthead" class="site-header">',
            '<div class="site-branding">',
            f'<p class="site-title"><a href="{PREFIX}" rel="home">{SITE}</a></p>',
            '<p class="site-description">Notizen über Garten, Küche, Reisen &amp; das Leben dazwischen</p>',
            '</div>',
            "\n".join(nav),
            '</header>',
            '<div id="content" class="site-content">',
        ])
        self.footer = "\n".join([
            '</div><!-- #content -->',
            '<footer id="colophon" class="site-footer">',
            '<div class="footer-widgets"><section class="widget widget_text"><h2 class="widget-title">Über diesen Blog</h2>'
            '<div class="textwidget"><p>Seit 2015 schreiben wir hier über das, was uns im Alltag begegnet. '
            'Fragen, Hinweise oder Lob? Schreib uns über das <a href="' + PREFIX + 'kontakt/">Kontaktformular</a>.</p></div></section></div>',
            '<div class="site-info">',
            f'<a href="{PREFIX}impressum.html">Impressum</a> <span class="sep"> | </span> '
            f'<a href="{PREFIX}datenschutz/">Datenschutz</a> <span class="sep"> | </span> '
            '&copy; 2015&#8211;2024 ' + SITE + ' &middot; Mit Freude betrieben',
            '</div></footer></div><!-- #page -->',
            f'<script src="{PREFIX}wp-includes/js/comment-reply.min.js?ver=6.4.2" id="comment-reply-js" async data-wp-strategy="async"></script>',
            f'<script src="{PREFIX}wp-content/themes/feldstadt/js/navigation.js?ver=1.4" id="feldstadt-navigation-js"></script>',
            '<script>(function () { var b = document.querySelector(".menu-toggle"), m = document.getElementById("primary-menu");'
            ' if (!b || !m) { return; } b.addEventListener("click", function () { var open = b.getAttribute("aria-expanded") === "true";'
            ' b.setAttribute("aria-expanded", open ? "false" : "true"); m.classList.toggle("toggled", !open); }); })();</script>',
            '</body>',
            '</html>',
        ])

    def head(self, title, url, description, kind, date=None):
        canonical = BASE + url
        parts = [
            '<!DOCTYPE html>',
            '<html lang="de-DE">',
            '<head>',
            '<meta charset="UTF-8">',
            '<meta name="viewport" content="width=device-width, initial-scale=1">',
            '<link rel="profile" href="https://gmpg.org/xfn/11">',
            f'<title>{esc(title)} &#8211; {SITE}</title>',
            "<meta name='robots' content='index, follow, max-image-preview:large' />",
            f'<meta name="description" content="{esc(description)}" />',
            f'<link rel="canonical" href="{canonical}" />',
            '<meta property="og:locale" content="de_DE" />',
            f'<meta property="og:type" content="{kind}" />',
            f'<meta property="og:title" content="{esc(title)}" />',
            f'<meta property="og:description" content="{esc(description)}" />',
            f'<meta property="og:url" content="{canonical}" />',
            f'<meta property="og:site_name" content="{SITE}" />',
        ]
        if date is not None:
            parts.append(f'<meta property="article:published_time" content="{date.isoformat()}+01:00" />')
        parts += [
            '<script type="application/ld+json" class="schema-graph">{"@context":"https://schema.org","@graph":['
            f'{{"@type":"WebPage","@id":"{canonical}","url":"{canonical}","name":"{esc(title)}",'
            f'"isPartOf":{{"@id":"{BASE}{PREFIX}#website"}},"inLanguage":"de-DE"}},'
            f'{{"@type":"BreadcrumbList","@id":"{canonical}#breadcrumb","itemListElement":[{{"@type":"ListItem",'
            f'"position":1,"name":"Startseite","item":"{BASE}{PREFIX}"}},{{"@type":"ListItem","position":2,'
            f'"name":"{esc(title)}"}}]}},{{"@type":"WebSite","@id":"{BASE}{PREFIX}#website","url":"{BASE}{PREFIX}",'
            f'"name":"{SITE}","inLanguage":"de-DE"}}]}}</script>',
            f"<link rel='dns-prefetch' href='//stats.example.org' />",
            f'<link rel="alternate" type="application/rss+xml" title="{SITE} &raquo; Feed" href="{BASE}{PREFIX}feed/" />',
            '<script>window._wpemojiSettings = {"baseUrl":"https:\\/\\/s.w.org\\/images\\/core\\/emoji\\/14.0.0\\/72x72\\/",'
            '"ext":".png","source":{"concatemoji":"' + PREFIX + 'wp-includes\\/js\\/wp-emoji-release.min.js?ver=6.4.2"}};'
            '!function(i,n){var o,s,e;function c(e){try{var t={supportTests:e,timestamp:(new Date).valueOf()};'
            'sessionStorage.setItem(o,JSON.stringify(t))}catch(e){}}}(window,document,window._wpemojiSettings);</script>',
            '<style id="feldstadt-style-inline-css">',
            self.style,
            '</style>',
            f"<link rel='stylesheet' id='feldstadt-style-css' href='{PREFIX}wp-content/themes/feldstadt/style.css?ver=1.4' media='all' />",
            '<script>var _paq = window._paq = window._paq || []; _paq.push(["trackPageView"]); '
            '_paq.push(["enableLinkTracking"]); (function() { var u="//stats.example.org/"; '
            '_paq.push(["setTrackerUrl", u+"matomo.php"]); _paq.push(["setSiteId", "3"]); })();</script>',
            '</head>',
        ]
        return "\n".join(parts)

    def sidebar(self, recent, months):
        rng = self.rng
        out = ['<aside id="secondary" class="widget-area" aria-label="Seitenleiste">',
               '<section id="search-2" class="widget widget_search"><form role="search" method="get" '
               f'class="search-form" action="{BASE}{PREFIX}"><label><span class="screen-reader-text">Suche nach:</span>'
               '<input type="search" class="search-field" placeholder="Suche &hellip;" value="" name="s" /></label>'
               '<input type="submit" class="search-submit" value="Suche" /></form></section>',
               '<section id="recent-posts-2" class="widget widget_recent_entries">'
               '<h2 class="widget-title">Neueste Beiträge</h2><ul>']
        for p in recent:
            out.append(f'<li><a href="{p.url}">{esc(p.title)}</a></li>')
        out.append('</ul></section>')
        out.append('<section id="recent-comments-2" class="widget widget_recent_comments">'
                   '<h2 class="widget-title">Neueste Kommentare</h2><ul id="recentcomments">')
        for p in recent[:5]:
            out.append(f'<li class="recentcomments"><span class="comment-author-link">{esc(rng.choice(COMMENTERS))}'
                       f'</span> bei <a href="{p.url}#comment-{p.num * 7}">{esc(p.title)}</a></li>')
        out.append('</ul></section>')
        out.append('<section id="archives-2" class="widget widget_archive"><h2 class="widget-title">Archiv</h2><ul>')
        for y, m in reversed(months):
            out.append(f"<li><a href='{PREFIX}{y:04d}/{m:02d}/'>{MONTHS[m - 1]} {y}</a></li>")
        out.append('</ul></section>')
        out.append('<section id="categories-2" class="widget widget_categories"><h2 class="widget-title">Kategorien</h2><ul>')
        for slug, name in CATEGORIES:
            out.append(f'<li class="cat-item"><a href="{PREFIX}category/{slug}/">{esc(name)}</a></li>')
        out.append('</ul></section>')
        out.append('<section id="tag_cloud-2" class="widget widget_tag_cloud"><h2 class="widget-title">Schlagwörter</h2>'
                   '<div class="tagcloud">')
        for slug, name in self.site.tags[:60]:
            size = 8 + (len(slug) * 7) % 14
            out.append(f'<a href="{PREFIX}tag/{slug}/" class="tag-cloud-link" style="font-size: {size}pt;" '
                       f'aria-label="{esc(name)}">{esc(name)}</a>')
        out.append('</div></section>')
        out.append('<section id="meta-2" class="widget widget_meta"><h2 class="widget-title">Meta</h2><ul>'
                   f'<li><a href="{BASE}{PREFIX}wp-login.php">Anmelden</a></li>'
                   f'<li><a href="{BASE}{PREFIX}feed/">Feed der Einträge</a></li>'
                   f'<li><a href="{BASE}{PREFIX}comments/feed/">Kommentar-Feed</a></li></ul></section>')
        out.append('</aside>')
        return "\n".join(out)


def page_bytes(parts):
    return sum(len(p.encode("utf-8", "surrogateescape")) for p in parts)


# ---- content blocks -------------------------------------------------------------

class Content:
    """The entry-content of posts and the excerpts of list pages."""

    def __init__(self, site, rng):
        self.site = site
        self.rng = rng
        self.w = site.writer

    def inline(self, sentence, links):
        """Wraps a word or two in inline markup now and then."""
        rng = self.rng
        r = rng.random()
        if r > 0.32:
            return sentence
        words = sentence.split(" ")
        if len(words) < 4:
            return sentence
        i = rng.randrange(1, len(words) - 2)
        k = rng.randint(1, 2)
        span = " ".join(words[i:i + k])
        if r < 0.10:
            span = f"<strong>{span}</strong>"
        elif r < 0.17:
            span = f"<em>{span}</em>"
        elif r < 0.25 and links:
            target = rng.choice(links)
            span = f'<a href="{target.url}">{span}</a>'
        elif r < 0.29:
            term = slugify(words[i]).capitalize() or "Deutschland"
            span = f'<a href="https://de.wikipedia.org/wiki/{term}" target="_blank" rel="noopener">{span}</a>'
        else:
            span = f"<b>{span}</b>" if rng.random() < 0.5 else f"<i>{span}</i>"
        return " ".join(words[:i] + [span] + words[i + k:])

    def paragraph(self, links, lo=2, hi=6):
        return " ".join(self.inline(self.w.sentence(), links) for _ in range(self.rng.randint(lo, hi)))

    def post_body(self, post, links, target):
        """Blocks of the post's entry-content until about `target` bytes."""
        rng = self.rng
        w = self.w
        odd = post.oddity
        blocks = []
        size = 0
        close_p = "" if odd == "unclosed" else "</p>"
        n = 0
        while size < target or n < 3:
            r = rng.random()
            if n > 1 and r < 0.08:
                block = f'<h2 class="wp-block-heading">{esc(w.title())}</h2>'
            elif n > 1 and r < 0.14:
                tag = "ol" if rng.random() < 0.3 else "ul"
                items = "".join(f"<li>{self.inline(w.sentence(3, 10), links)}" + ("" if odd == "unclosed" else "</li>")
                                for _ in range(rng.randint(3, 7)))
                block = f"<{tag}>{items}</{tag}>"
            elif n > 1 and r < 0.19:
                img = f"{slugify(w.title())[:30]}-{rng.randint(1, 999)}"
                caption = w.sentence(4, 10)
                block = (f'<figure class="wp-block-image size-large"><img decoding="async" width="1024" height="683" '
                         f'src="{PREFIX}wp-content/uploads/{post.date.year}/{post.date.month:02d}/{img}-1024x683.jpg" '
                         f'alt="{esc(caption[:-1])}" class="wp-image-{post.num * 3 + n}" '
                         f'srcset="{PREFIX}wp-content/uploads/{post.date.year}/{post.date.month:02d}/{img}-1024x683.jpg 1024w, '
                         f'{PREFIX}wp-content/uploads/{post.date.year}/{post.date.month:02d}/{img}-300x200.jpg 300w" '
                         f'sizes="(max-width: 1024px) 100vw, 1024px" />'
                         f'<figcaption class="wp-element-caption">{caption}</figcaption></figure>')
            elif n > 1 and r < 0.22:
                block = (f'<blockquote class="wp-block-quote"><p>{w.plain(rng.randint(1, 3))}</p>'
                         f'<cite>{esc(rng.choice(COMMENTERS))}</cite></blockquote>')
            else:
                block = f"<p>{self.paragraph(links)}{close_p}"
            if n == 1:
                block += f'\n<span id="more-{post.num}"></span>'
            blocks.append(block)
            size += len(block) + 1
            n += 1
        middle = len(blocks) // 2
        if odd == "misnested":
            blocks.insert(middle, f"<p><b><i>{w.sentence()}</b></i> {w.sentence()} "
                                  f"<em><strong>{w.sentence()}</em></strong></p>")
        elif odd == "script":
            blocks.insert(middle, '<div class="embed-umfrage"><script>var frage = "<p>Wie gefällt es dir?</p>";'
                                  ' if (a < b && b > c) { document.write(frage); }</script></div>')
        elif odd == "noscript":
            blocks.insert(middle, '<noscript><img src="/wp/pixel.gif" alt=""><br>Bitte JavaScript einschalten.</noscript>')
        elif odd == "style":
            blocks.insert(middle, '<style>.entry-content .hinweis { color: #b00; } p > b { font-weight: 900; }</style>'
                                  f'<p class="hinweis">{w.sentence()}</p>')
        elif odd == "table":
            rows = "".join(f"<tr><td>{w.content.draw()}</td><td>{rng.randint(1, 500)}</td><td>{w.sentence(2, 5)}</td></tr>"
                           for _ in range(rng.randint(3, 9)))
            blocks.insert(middle, f'<figure class="wp-block-table"><table><thead><tr><th>Was</th><th>Menge</th>'
                                  f'<th>Bemerkung</th></tr></thead><tbody>{rows}</tbody></table></figure>')
        elif odd == "deep":
            depth = 40
            blocks.insert(middle, "".join(f'<div class="ebene-{i}">' for i in range(1, depth + 1)) +
                          f"<p>{w.sentence()}</p>" + "</div>" * depth)
        elif odd == "comments":
            blocks.insert(middle, f"<!-- alter Absatz: <p>{w.sentence()}</p> --><p>{w.sentence()}<!-- Ende --></p>")
        elif odd == "latin1":
            # Bytes of an old Latin-1 database export: not valid UTF-8 (written through surrogateescape).
            blocks.insert(middle, "<p>Aus der alten Datenbank: Gr\udcfc\udcdfe aus K\udcf6ln, "
                                  f"Stra\udcdfe {w.sentence()}</p>")
        if rng.random() < 0.2:
            blocks.insert(1, f"<p>Firma Müller & Söhne, Öffnungszeiten: Mo&ndash;Fr {w.sentence(4, 8)}</p>")
        blocks.append('<div class="sharedaddy sd-sharing-enabled"><div class="robots-nocontent sd-block sd-social">'
                      '<h3 class="sd-title">Teilen mit:</h3><div class="sd-content"><ul>'
                      f'<li class="share-facebook"><a rel="nofollow noopener noreferrer" class="share-facebook sd-button" '
                      f'href="{BASE}{post.url}?share=facebook" target="_blank" title="Klicken, um auf Facebook zu teilen">'
                      '<span>Facebook</span></a></li>'
                      f'<li class="share-email"><a rel="nofollow noopener noreferrer" class="share-email sd-button" '
                      f'href="mailto:?subject=%5BGeteilter%20Beitrag%5D%20{slugify(post.title)}" target="_blank">'
                      '<span>E-Mail</span></a></li></ul></div></div></div>')
        return "\n".join(blocks)

    def excerpt(self, post):
        """The text list pages show: the first words of the post's first paragraph."""
        if post.excerpt is None:
            text = re.sub(r"<[^>]*>", "", post.first_block or "")
            words = text.split()[:55]
            post.excerpt = " ".join(words)
        return post.excerpt


# ---- pages ----------------------------------------------------------------------

class Builder:
    def __init__(self, site):
        self.site = site
        self.rng = site.rng("pages")
        self.theme = Theme(site, site.rng("theme"))
        self.content = Content(site, site.rng("content"))
        self.posts = site.make_posts()
        self.months = site.months_of(site.dates)

    def target_size(self):
        """Page sizes spread between 40 and 80 KB around 58 KB."""
        return int(min(79_000, max(41_000, self.rng.gauss(57_500, 7_500))))

    def entry_info(self, post):
        author_slug, author = post.author
        return (f'<div class="entry-info"><span class="posted-on">Veröffentlicht am <a href="{post.url}" rel="bookmark">'
                f'<time class="entry-date published" datetime="{post.date.isoformat()}+01:00">{german_date(post.date)}'
                f'</time></a></span><span class="byline"> von <span class="author vcard"><a class="url fn n" '
                f'href="{PREFIX}author/{author_slug}/">{esc(author)}</a></span></span></div>')

    def article_open(self, post, heading):
        classes = " ".join([f"post-{post.num}", "post", "type-post", "status-publish", "format-standard", "hentry"] +
                           [f"category-{c}" for c, _ in post.categories] + [f"tag-{t}" for t, _ in post.tags])
        return (f'<article id="post-{post.num}" class="{classes}">\n<header class="entry-header">'
                f'<{heading} class="entry-title"><a href="{post.url}" rel="bookmark">{esc(post.title)}</a></{heading}>'
                f'{self.entry_info(post)}</header>')

    def entry_footer(self, post):
        cats = ", ".join(f'<a href="{PREFIX}category/{c}/" rel="category tag">{esc(n)}</a>' for c, n in post.categories)
        tags = ", ".join(f'<a href="{PREFIX}tag/{t}/" rel="tag">{esc(n)}</a>' for t, n in post.tags)
        return (f'<footer class="entry-footer"><span class="cat-links">{ICON.format("folder")}Kategorien: {cats}</span>'
                f'<span class="tags-links">{ICON.format("tag")}Schlagwörter: {tags}</span></footer>')

    def comment(self, post, i):
        rng = self.rng
        cid = post.num * 7 + i
        name = rng.choice(COMMENTERS)
        when = post.date + datetime.timedelta(hours=rng.randint(2, 900))
        text = "</p>\n<p>".join(self.site.writer.plain(rng.randint(1, 3)) for _ in range(rng.randint(1, 2)))
        return (f'<li id="comment-{cid}" class="comment even thread-even depth-1">'
                f'<article id="div-comment-{cid}" class="comment-body"><footer class="comment-meta">'
                f'<div class="comment-author vcard"><img alt="" src="{BASE}{PREFIX}wp-content/uploads/avatar-{cid % 17}.png" '
                f'class="avatar avatar-42 photo" height="42" width="42" loading="lazy" decoding="async"/>'
                f'<b class="fn">{esc(name)}</b> <span class="says">sagt:</span></div>'
                f'<div class="comment-metadata"><a href="{post.url}#comment-{cid}"><time datetime="{when.isoformat()}+01:00">'
                f'{german_date(when)} um {when.hour:02d}:{when.minute:02d} Uhr</time></a></div></footer>'
                f'<div class="comment-content"><p>{text}</p></div><div class="reply"><a rel="nofollow" '
                f'class="comment-reply-link" href="{post.url}?replytocom={cid}#respond" data-commentid="{cid}" '
                f'data-postid="{post.num}" aria-label="Antworte auf {esc(name)}">Antworten</a></div></article></li>')

    def comment_form(self, post):
        return ('<div id="respond" class="comment-respond"><h3 id="reply-title" class="comment-reply-title">'
                'Schreibe einen Kommentar</h3><form action="' + BASE + PREFIX + 'wp-comments-post.php" method="post" '
                'id="commentform" class="comment-form" novalidate><p class="comment-notes"><span id="email-notes">'
                'Deine E-Mail-Adresse wird nicht veröffentlicht.</span> Erforderliche Felder sind mit * markiert</p>'
                '<p class="comment-form-comment"><label for="comment">Kommentar *</label><textarea id="comment" '
                'name="comment" cols="45" rows="8" maxlength="65525" required></textarea></p>'
                '<p class="comment-form-author"><label for="author">Name *</label><input id="author" name="author" '
                'type="text" value="" size="30" maxlength="245" autocomplete="name" required /></p>'
                '<p class="comment-form-email"><label for="email">E-Mail *</label><input id="email" name="email" '
                'type="email" value="" size="30" maxlength="100" autocomplete="email" required /></p>'
                '<p class="form-submit"><input name="submit" type="submit" id="submit" class="submit" '
                f'value="Kommentar abschicken" /><input type="hidden" name="comment_post_ID" value="{post.num}" '
                'id="comment_post_ID" /><input type="hidden" name="comment_parent" id="comment_parent" value="0" />'
                '</p></form></div>')

    def frame(self, head, body_class, main, recent):
        """The parts of a page around `main` (parts[4]); every kind of page."""
        return [head, f'<body class="{body_class}">', self.theme.header,
                '<div id="primary" class="content-area"><main id="main" class="site-main">', main,
                '</main></div>', self.theme.sidebar(recent, self.months), self.theme.footer]

    def recent(self, upto):
        return self.posts[max(0, upto - 8):upto][::-1]

    def post_page(self, index):
        post = self.posts[index]
        rng = self.rng
        target = self.target_size()
        links = [self.posts[rng.randrange(len(self.posts))] for _ in range(6)]
        # Content of 3.5-16 KB, in one post of ten up to 24 KB; comments make up the rest of the page.
        content_size = rng.randint(3500, 16000) if rng.random() < 0.9 else rng.randint(16000, 24000)
        body = self.content.post_body(post, links, content_size)
        post.first_block = body.split("\n", 1)[0]
        article = "\n".join([
            self.article_open(post, "h1"),
            f'<div class="entry-content">\n{body}\n</div><!-- .entry-content -->',
            self.entry_footer(post), '</article>'])
        prev_p = self.posts[index - 1] if index > 0 else None
        next_p = self.posts[index + 1] if index + 1 < len(self.posts) else None
        nav = ['<nav class="navigation post-navigation" aria-label="Beiträge"><h2 class="screen-reader-text">Beitragsnavigation</h2><div class="nav-links">']
        if prev_p:
            nav.append(f'<div class="nav-previous"><a href="{prev_p.url}" rel="prev">{esc(prev_p.title)}</a></div>')
        if next_p:
            nav.append(f'<div class="nav-next"><a href="{next_p.url}" rel="next">{esc(next_p.title)}</a></div>')
        nav.append('</div></nav>')
        head = self.theme.head(post.title, post.url, self.content.excerpt(post)[:150], "article", post.date)
        main_open = "\n".join([article, "".join(nav), '<div id="comments" class="comments-area">'])
        parts = self.frame(head, f"post-template-default single single-post postid-{post.num}", main_open,
                           self.recent(index))
        form = self.comment_form(post)
        size = page_bytes(parts) + len(form.encode()) + 200
        comments = []
        while size < target:
            c = self.comment(post, len(comments))
            comments.append(c)
            size += len(c.encode("utf-8", "surrogateescape"))
        tail = []
        if comments:
            tail.append(f'<h2 class="comments-title">{len(comments)} Gedanken zu &#8222;{esc(post.title)}&#8220;</h2>')
            tail.append('<ol class="comment-list">' + "\n".join(comments) + '</ol>')
        tail.append(form)
        tail.append('</div><!-- #comments -->')
        parts[4] = main_open + "\n" + "\n".join(tail)
        return "\n".join(parts) + f"\n<!-- Page cached by Cache Enabler. Last modified: {post.date.date().isoformat()} -->\n"

    def list_page(self, title, url, posts, kind_class, pagination=""):
        target = self.target_size()
        entries = [f'<header class="page-header"><h1 class="page-title archive-title">{esc(title)}</h1></header>']
        for post in posts:
            entries.append("\n".join([
                self.article_open(post, "h2"),
                f'<div class="entry-content"><p>{self.content.excerpt(post)} [&hellip;]</p>'
                f'<p class="more-link-wrap"><a href="{post.url}#more-{post.num}" class="more-link">Weiterlesen'
                f'<span class="screen-reader-text"> &#8222;{esc(post.title)}&#8220;</span></a></p></div>',
                self.entry_footer(post), '</article>']))
        if pagination:
            entries.append(pagination)
        head = self.theme.head(title, url, f"{title} – {SITE}", "website")
        newest = self.posts[-8:][::-1]
        parts = self.frame(head, kind_class, "\n".join(entries), newest)
        return self.fill("\n".join(parts) + "\n", target)

    def fill(self, page, target):
        """Pages without comments reach their size with a block of further
        reading from the theme (outside the content blocks)."""
        size = len(page.encode("utf-8", "surrogateescape"))
        extra = []
        while size < target:
            p = self.posts[self.rng.randrange(len(self.posts))]
            item = (f'<li class="related-post"><a href="{p.url}">{esc(p.title)}</a> <span class="related-date">'
                    f'{german_date(p.date)}</span> <span class="related-author">{esc(p.author[1])}</span></li>')
            extra.append(item)
            size += len(item.encode()) + 1
        if extra:
            related = '<aside class="related-posts"><h2>Auch lesenswert</h2><ul>' + "\n".join(extra) + '</ul></aside>'
            page = page.replace('</main></div>', related + '\n</main></div>', 1)
        return page

    def pagination(self, current, last):
        links = []
        for n in sorted({1, 2, current - 1, current, current + 1, last - 1, last}):
            if n < 1 or n > last:
                continue
            href = PREFIX if n == 1 else f"{PREFIX}page/{n}/"
            if n == current:
                links.append(f'<span aria-current="page" class="page-numbers current">{n}</span>')
            else:
                links.append(f'<a class="page-numbers" href="{href}">{n}</a>')
        return ('<nav class="navigation pagination" aria-label="Seitennummerierung"><h2 class="screen-reader-text">'
                'Seitennummerierung</h2><div class="nav-links">' + " ".join(links) + '</div></nav>')

    def static_page(self, title, url, body):
        main = (f'<article class="page type-page status-publish hentry"><header class="entry-header">'
                f'<h1 class="entry-title">{esc(title)}</h1></header><div class="entry-content">{body}</div></article>')
        head = self.theme.head(title, url, title, "website")
        parts = self.frame(head, "page-template-default page", main, self.posts[-8:][::-1])
        return self.fill("\n".join(parts) + "\n", self.target_size())


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.encode("utf-8", "surrogateescape"))


def main():
    ap = argparse.ArgumentParser(description="Writes a generated German blog (static HTML) for benchmarks.")
    ap.add_argument("--out", required=True, help="folder to write the site into (must not exist or be empty)")
    ap.add_argument("--pages", type=int, default=2000, help="number of .html pages (at least 100)")
    ap.add_argument("--seed", type=int, default=1, help="same seed and pages: same bytes")
    ap.add_argument("--stop-words", help="also write a stop-word file here")
    args = ap.parse_args()
    if args.pages < 100:
        ap.error("--pages must be at least 100")
    if os.path.exists(args.out) and os.listdir(args.out):
        ap.error(f"{args.out} is not empty")

    site = Site(args.seed, args.pages)
    b = Builder(site)
    out = args.out
    written = 0
    total_bytes = 0

    def emit(rel, text):
        nonlocal written, total_bytes
        write(os.path.join(out, rel), text)
        written += 1
        total_bytes += len(text.encode("utf-8", "surrogateescape"))

    posts = b.posts
    for i in range(len(posts)):
        emit(posts[i].path, b.post_page(i))
    newest = posts[::-1]

    last = (len(posts) + 9) // 10
    for n in range(1, last + 1):
        chunk = newest[(n - 1) * 10:n * 10]
        rel = "index.html" if n == 1 else f"page/{n}/index.html"
        url = PREFIX if n == 1 else f"{PREFIX}page/{n}/"
        title = SITE if n == 1 else f"{SITE} – Seite {n}"
        emit(rel, b.list_page(title, url, chunk, "home blog", b.pagination(n, last)))

    for y in sorted({y for y, _ in b.months}):
        chunk = [p for p in newest if p.date.year == y][:10]
        emit(f"{y:04d}/index.html", b.list_page(f"Jahr: {y}", f"{PREFIX}{y:04d}/", chunk, "archive date"))
    for y, m in b.months:
        chunk = [p for p in newest if (p.date.year, p.date.month) == (y, m)][:10]
        emit(f"{y:04d}/{m:02d}/index.html",
             b.list_page(f"Monat: {MONTHS[m - 1]} {y}", f"{PREFIX}{y:04d}/{m:02d}/", chunk, "archive date"))
    for slug, name in AUTHORS:
        chunk = [p for p in newest if p.author[0] == slug][:10]
        emit(f"author/{slug}/index.html", b.list_page(f"Autor: {name}", f"{PREFIX}author/{slug}/", chunk, "archive author"))
    for slug, name in CATEGORIES:
        chunk = [p for p in newest if any(c == slug for c, _ in p.categories)][:10]
        emit(f"category/{slug}/index.html",
             b.list_page(f"Kategorie: {name}", f"{PREFIX}category/{slug}/", chunk, "archive category"))
    for slug, name in site.tags:
        chunk = [p for p in newest if any(t == slug for t, _ in p.tags)][:10]
        emit(f"tag/{slug}/index.html", b.list_page(f"Schlagwort: {name}", f"{PREFIX}tag/{slug}/", chunk, "archive tag"))

    w = site.writer
    emit("impressum.html", b.static_page("Impressum", f"{PREFIX}impressum.html",
         "<p>Angaben gemäß § 5 TMG:</p><p>Anna Becker<br>Lindenstraße 12<br>12345 Musterstadt</p>"
         f"<h2>Kontakt</h2><p>E-Mail: redaktion&#64;example.org</p><p>{w.plain(4)}</p>"))
    emit("ueber-uns/index.html", b.static_page("Über uns", f"{PREFIX}ueber-uns/",
         "".join(f"<p>{w.plain(4)}</p>" for _ in range(6))))
    emit("datenschutz/index.html", b.static_page("Datenschutzerklärung", f"{PREFIX}datenschutz/",
         "".join(f"<h2>{esc(w.title())}</h2><p>{w.plain(5)}</p>" for _ in range(8))))
    emit("kontakt/index.html", b.static_page("Kontakt", f"{PREFIX}kontakt/",
         f"<p>{w.plain(2)}</p><form class=\"wpcf7-form\" method=\"post\"><p><label>Dein Name<br><input type=\"text\" "
         "name=\"your-name\" size=\"40\"></label></p><p><label>Deine Nachricht<br><textarea name=\"your-message\" "
         "cols=\"40\" rows=\"10\"></textarea></label></p><p><input type=\"submit\" value=\"Senden\"></p></form>"))
    # Files a real copy of a site has, each a page by its name: an upper-case
    # suffix, an empty draft, and a folder whose name ends in .html.
    emit("archiv/Rueckblick-2016.HTML", b.static_page("Rückblick 2016", f"{PREFIX}archiv/Rueckblick-2016.HTML",
         "".join(f"<p>{w.plain(3)}</p>" for _ in range(5))))
    emit("entwurf.html", "")
    emit("alte-seite.html/index.html", b.static_page("Alte Seite", f"{PREFIX}alte-seite.html/",
         f"<p>{w.plain(3)}</p>"))
    for k in range(site.extra_pages):
        emit(f"notizen/{k + 1}/index.html", b.static_page(f"Notiz {k + 1}", f"{PREFIX}notizen/{k + 1}/",
             f"<p>{w.plain(4)}</p>"))

    # Files that are not pages.
    write(os.path.join(out, "robots.txt"), "User-agent: *\nDisallow: /wp/wp-admin/\n")
    write(os.path.join(out, "wp-content/themes/feldstadt/style.css"), b.theme.style + "\n")
    write(os.path.join(out, "alt/startseite.htm"), b.static_page("Startseite (alt)", f"{PREFIX}alt/startseite.htm",
          f"<p>{w.plain(3)}</p>"))

    if args.stop_words:
        with open(args.stop_words, "w", encoding="utf-8") as f:
            f.write("# Stoppwörter des Benchmark-Blogs\n\n")
            for word in STOP_WORDS:
                f.write(word + "\n")
            f.write("Über\n")
            for phrase in STOP_PHRASES:
                f.write(phrase + "\n")

    print(f"make-site: {written} pages ({len(posts)} posts, {len(site.tags)} tags), "
          f"{total_bytes} bytes -> {out}")


if __name__ == "__main__":
    main()

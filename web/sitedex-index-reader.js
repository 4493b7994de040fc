// index.json read as it streams in: a parser fed chunk by chunk, so that
// the file is never held whole as text, and the loop that feeds it from a
// response.

// A word index file is a JSON object whose values are arrays of strings.
// Links are interned to integer ids in order of first appearance; each word's
// links are a slice of one Int32Array. Words keep the file's order (JSON.parse
// would move number-like keys such as "2024" to the front).

export class IndexFormatError extends Error {
  constructor(message, offset) {
    super(message);
    this.name = 'IndexFormatError';
    this.offset = offset;
  }
}

const S_START = 0, S_OBJ_FIRST = 1, S_OBJ_KEY = 2, S_COLON = 3, S_ARRAY = 4, S_ARR_FIRST = 5,
  S_ARR_VALUE = 6, S_ARR_NEXT = 7, S_OBJ_NEXT = 8, S_DONE = 9, S_STRING = 10, S_ESCAPE = 11,
  S_UNICODE = 12;

const EXPECTED = {
  [S_START]: '„{“', [S_OBJ_FIRST]: 'ein Wort oder „}“', [S_OBJ_KEY]: 'ein Wort', [S_COLON]: '„:“',
  [S_ARRAY]: '„[“', [S_ARR_FIRST]: 'ein Link oder „]“', [S_ARR_VALUE]: 'ein Link',
  [S_ARR_NEXT]: '„,“ oder „]“', [S_OBJ_NEXT]: '„,“ oder „}“', [S_DONE]: 'das Dateiende',
};

const FNV_OFFSET = 0x811c9dc5 | 0;
const FNV_PRIME = 0x01000193;

function isJsonSpace(b) {
  return b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09;
}

function grownInt32(array, need) {
  let size = array.length || 16;
  while (size < need) size *= 2;
  const bigger = new Int32Array(size);
  bigger.set(array);
  return bigger;
}

function grownBytes(array, need) {
  let size = array.length || 64;
  while (size < need) size *= 2;
  const bigger = new Uint8Array(size);
  bigger.set(array);
  return bigger;
}

function describeByte(b) {
  if (b >= 0x21 && b < 0x7f) return `„${String.fromCharCode(b)}“`;
  return `das Byte 0x${b.toString(16).padStart(2, '0').toUpperCase()}`;
}

export class IndexParser {
  constructor() {
    this.state = S_START;
    this.offset = 0;         // bytes consumed before the current chunk
    this.inKey = false;
    this.str = new Uint8Array(256);
    this.strLen = 0;
    this.hash = FNV_OFFSET;
    this.hexLeft = 0;
    this.hexValue = 0;
    this.pendingHigh = -1;   // a \uD800..\uDBFF waiting for its low half
    this.decoder = new TextDecoder();

    this.words = [];
    this.wordStarts = new Int32Array(1024);
    this.postings = new Int32Array(1 << 16);
    this.postingCount = 0;

    this.links = [];
    this.linkHash = new Int32Array(1024);
    this.linkStart = new Int32Array(1024);
    this.linkEnd = new Int32Array(1024);
    this.pool = new Uint8Array(1 << 16);
    this.poolLen = 0;
    this.table = new Int32Array(4096);  // link id + 1, 0 for empty
  }

  fail(message, at) {
    const offset = this.offset + at;
    throw new IndexFormatError(`${message} bei Byte ${offset + 1}`, offset);
  }

  unexpected(bytes, at) {
    this.fail(`unerwartetes Zeichen ${describeByte(bytes[at])}, erwartet war ${EXPECTED[this.state]},`, at);
  }

  // Feeds the next chunk of the file (a Uint8Array).
  push(bytes) {
    const n = bytes.length;
    let i = 0;
    if (this.state === S_START && this.offset === 0 && n >= 3 &&
        bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) i = 3;  // byte order mark
    while (i < n) {
      const state = this.state;
      if (state === S_STRING) {
        if (this.pendingHigh >= 0 && bytes[i] !== 0x5c) this.flushHigh();
        let len = this.strLen;
        let h = this.hash;
        let buf = this.str;
        if (buf.length < len + (n - i)) buf = this.str = grownBytes(buf, len + (n - i));
        let b = 0;
        while (i < n) {
          b = bytes[i];
          if (b === 0x22 || b === 0x5c || b < 0x20) break;
          buf[len++] = b;
          h = Math.imul(h ^ b, FNV_PRIME);
          i++;
        }
        this.strLen = len;
        this.hash = h;
        if (i === n) break;
        if (b === 0x22) {
          i++;
          this.endString();
        } else if (b === 0x5c) {
          i++;
          this.state = S_ESCAPE;
        } else {
          this.fail('Steuerzeichen in einer Zeichenkette', i);
        }
        continue;
      }
      const b = bytes[i];
      if (state === S_ESCAPE) {
        if (b === 0x75) {  // u
          this.state = S_UNICODE;
          this.hexLeft = 4;
          this.hexValue = 0;
        } else {
          if (this.pendingHigh >= 0) this.flushHigh();
          const c = b === 0x22 ? 0x22 : b === 0x5c ? 0x5c : b === 0x2f ? 0x2f : b === 0x62 ? 0x08 :
            b === 0x66 ? 0x0c : b === 0x6e ? 0x0a : b === 0x72 ? 0x0d : b === 0x74 ? 0x09 : -1;
          if (c < 0) this.fail(`ungültige Escape-Folge \\${String.fromCharCode(b)}`, i);
          this.appendCodePoint(c);
          this.state = S_STRING;
        }
        i++;
        continue;
      }
      if (state === S_UNICODE) {
        const d = b >= 0x30 && b <= 0x39 ? b - 0x30 : b >= 0x41 && b <= 0x46 ? b - 0x37 :
          b >= 0x61 && b <= 0x66 ? b - 0x57 : -1;
        if (d < 0) this.fail('ungültige \\u-Folge', i);
        this.hexValue = this.hexValue * 16 + d;
        if (--this.hexLeft === 0) this.takeUnit(this.hexValue);
        i++;
        continue;
      }
      if (isJsonSpace(b)) {
        i++;
        while (i < n && isJsonSpace(bytes[i])) i++;
        continue;
      }
      switch (state) {
        case S_START:
          if (b !== 0x7b) this.unexpected(bytes, i);
          this.state = S_OBJ_FIRST;
          break;
        case S_OBJ_FIRST:
          if (b === 0x7d) { this.state = S_DONE; break; }
          // falls through
        case S_OBJ_KEY:
          if (b !== 0x22) this.unexpected(bytes, i);
          this.beginString(true);
          break;
        case S_COLON:
          if (b !== 0x3a) this.unexpected(bytes, i);
          this.state = S_ARRAY;
          break;
        case S_ARRAY:
          if (b !== 0x5b) this.unexpected(bytes, i);
          this.state = S_ARR_FIRST;
          break;
        case S_ARR_FIRST:
          if (b === 0x5d) { this.state = S_OBJ_NEXT; break; }
          // falls through
        case S_ARR_VALUE:
          if (b !== 0x22) this.unexpected(bytes, i);
          this.beginString(false);
          break;
        case S_ARR_NEXT:
          if (b === 0x2c) this.state = S_ARR_VALUE;
          else if (b === 0x5d) this.state = S_OBJ_NEXT;
          else this.unexpected(bytes, i);
          break;
        case S_OBJ_NEXT:
          if (b === 0x2c) this.state = S_OBJ_KEY;
          else if (b === 0x7d) this.state = S_DONE;
          else this.unexpected(bytes, i);
          break;
        default:  // S_DONE
          this.unexpected(bytes, i);
      }
      i++;
    }
    this.offset += n;
  }

  // Ends the parse and returns the index data.
  finish() {
    if (this.state !== S_DONE) {
      throw new IndexFormatError(`die Datei endet nach ${this.offset} Bytes mitten in den Daten`, this.offset);
    }
    const wordCount = this.words.length;
    const wordStarts = this.wordStarts.slice(0, wordCount + 1);
    wordStarts[wordCount] = this.postingCount;
    return {
      words: this.words,
      wordStarts,
      postings: this.postings.slice(0, this.postingCount),
      links: this.links,
    };
  }

  beginString(isKey) {
    this.inKey = isKey;
    this.strLen = 0;
    this.hash = FNV_OFFSET;
    this.pendingHigh = -1;
    this.state = S_STRING;
  }

  endString() {
    if (this.pendingHigh >= 0) this.flushHigh();
    if (this.inKey) {
      const index = this.words.length;
      if (this.wordStarts.length < index + 2) this.wordStarts = grownInt32(this.wordStarts, index + 2);
      this.wordStarts[index] = this.postingCount;
      this.words.push(this.decoder.decode(this.str.subarray(0, this.strLen)));
      this.state = S_COLON;
    } else {
      const id = this.intern();
      if (this.postings.length <= this.postingCount) {
        this.postings = grownInt32(this.postings, this.postingCount + 1);
      }
      this.postings[this.postingCount++] = id;
      this.state = S_ARR_NEXT;
    }
  }

  // The id of the link in this.str, given a new id when first seen.
  intern() {
    const len = this.strLen;
    const str = this.str;
    let h = this.hash;
    h ^= h >>> 16;
    h = Math.imul(h, 0x85ebca6b);
    h ^= h >>> 13;
    let table = this.table;
    let mask = table.length - 1;
    let slot = h & mask;
    for (;;) {
      const entry = table[slot];
      if (entry === 0) break;
      const id = entry - 1;
      if (this.linkHash[id] === h && this.linkEnd[id] - this.linkStart[id] === len) {
        const pool = this.pool;
        let p = this.linkStart[id];
        let k = 0;
        while (k < len && pool[p] === str[k]) { p++; k++; }
        if (k === len) return id;
      }
      slot = (slot + 1) & mask;
    }
    const id = this.links.length;
    if (this.linkHash.length <= id) {
      this.linkHash = grownInt32(this.linkHash, id + 1);
      this.linkStart = grownInt32(this.linkStart, id + 1);
      this.linkEnd = grownInt32(this.linkEnd, id + 1);
    }
    if (this.pool.length < this.poolLen + len) this.pool = grownBytes(this.pool, this.poolLen + len);
    this.pool.set(str.subarray(0, len), this.poolLen);
    this.linkHash[id] = h;
    this.linkStart[id] = this.poolLen;
    this.linkEnd[id] = this.poolLen + len;
    this.poolLen += len;
    this.links.push(this.decoder.decode(str.subarray(0, len)));
    table[slot] = id + 1;
    if ((id + 1) * 2 > table.length) {
      table = this.table = new Int32Array(table.length * 2);
      mask = table.length - 1;
      for (let other = 0; other <= id; other++) {
        let s = this.linkHash[other] & mask;
        while (table[s] !== 0) s = (s + 1) & mask;
        table[s] = other + 1;
      }
    }
    return id;
  }

  takeUnit(unit) {
    this.state = S_STRING;
    if (unit >= 0xdc00 && unit <= 0xdfff && this.pendingHigh >= 0) {
      const cp = 0x10000 + ((this.pendingHigh - 0xd800) << 10) + (unit - 0xdc00);
      this.pendingHigh = -1;
      this.appendCodePoint(cp);
      return;
    }
    if (this.pendingHigh >= 0) this.flushHigh();
    if (unit >= 0xd800 && unit <= 0xdbff) this.pendingHigh = unit;
    else this.appendCodePoint(unit >= 0xdc00 && unit <= 0xdfff ? 0xfffd : unit);
  }

  flushHigh() {
    this.pendingHigh = -1;
    this.appendCodePoint(0xfffd);
  }

  appendCodePoint(cp) {
    if (this.str.length < this.strLen + 4) this.str = grownBytes(this.str, this.strLen + 4);
    const put = (b) => {
      this.str[this.strLen++] = b;
      this.hash = Math.imul(this.hash ^ b, FNV_PRIME);
    };
    if (cp < 0x80) put(cp);
    else if (cp < 0x800) { put(0xc0 | (cp >> 6)); put(0x80 | (cp & 0x3f)); }
    else if (cp < 0x10000) { put(0xe0 | (cp >> 12)); put(0x80 | ((cp >> 6) & 0x3f)); put(0x80 | (cp & 0x3f)); }
    else {
      put(0xf0 | (cp >> 18)); put(0x80 | ((cp >> 12) & 0x3f));
      put(0x80 | ((cp >> 6) & 0x3f)); put(0x80 | (cp & 0x3f));
    }
  }
}

// The connection broke while the body came.
export class StreamError extends Error {}

// Feeds the body of `response` to an IndexParser as it arrives, calling
// `onProgress(loaded)` after each chunk, and returns the parser's data.
// A broken connection throws a StreamError; a malformed file an
// IndexFormatError.
export async function readIndex(response, onProgress) {
  const parser = new IndexParser();
  let loaded = 0;
  if (response.body && response.body.getReader) {
    const reader = response.body.getReader();
    for (;;) {
      let chunk;
      try {
        chunk = await reader.read();
      } catch (error) {
        throw new StreamError(`the connection broke after ${loaded} bytes (${error && error.message})`);
      }
      if (chunk.done) break;
      try {
        parser.push(chunk.value);
      } catch (error) {
        reader.cancel().catch(() => {});
        throw error;
      }
      loaded += chunk.value.length;
      onProgress(loaded);
    }
  } else {
    const bytes = new Uint8Array(await response.arrayBuffer());
    loaded = bytes.length;
    parser.push(bytes);
    onProgress(loaded);
  }
  return parser.finish();
}

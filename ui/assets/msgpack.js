// A small MessagePack codec for talking to the conductor's app interface.
//
// encode: null and undefined -> nil; booleans; integral numbers and BigInts in
// their smallest integer form (above 2^53 only as BigInt); other numbers as
// float 64; strings as UTF-8 str; Uint8Array and ArrayBuffer as bin; arrays;
// Map and plain objects as maps (object keys in insertion order); Ext as ext.
// decode: the reverse; 64-bit integers beyond the safe range come back as
// BigInt, maps with text keys only as plain objects, other maps as Map.

export class Ext {
  constructor(type, data) {
    this.type = type;
    this.data = data;
  }
}

const utf8Encoder = new TextEncoder();
const utf8Decoder = new TextDecoder('utf-8', { fatal: true });

class Writer {
  constructor() {
    this.buf = new Uint8Array(64);
    this.view = new DataView(this.buf.buffer);
    this.len = 0;
  }
  reserve(n) {
    if (this.len + n <= this.buf.length) return;
    let size = this.buf.length * 2;
    while (size < this.len + n) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.buf.subarray(0, this.len));
    this.buf = next;
    this.view = new DataView(next.buffer);
  }
  u8(v) { this.reserve(1); this.view.setUint8(this.len, v); this.len += 1; }
  u16(v) { this.reserve(2); this.view.setUint16(this.len, v); this.len += 2; }
  u32(v) { this.reserve(4); this.view.setUint32(this.len, v); this.len += 4; }
  u64(v) { this.reserve(8); this.view.setBigUint64(this.len, v); this.len += 8; }
  i64(v) { this.reserve(8); this.view.setBigInt64(this.len, v); this.len += 8; }
  f64(v) { this.reserve(8); this.view.setFloat64(this.len, v); this.len += 8; }
  bytes(b) { this.reserve(b.length); this.buf.set(b, this.len); this.len += b.length; }
  // A length in the first of three forms that holds it.
  head(n, codes) {
    if (n < 0x100 && codes[0] !== undefined) { this.u8(codes[0]); this.u8(n); }
    else if (n < 0x10000) { this.u8(codes[1]); this.u16(n); }
    else if (n <= 0xffffffff) { this.u8(codes[2]); this.u32(n); }
    else throw new RangeError('msgpack: too long: ' + n);
  }
}

function writeInteger(w, v) {
  // v is a BigInt here.
  if (v >= 0n) {
    if (v < 0x80n) w.u8(Number(v));
    else if (v < 0x100n) { w.u8(0xcc); w.u8(Number(v)); }
    else if (v < 0x10000n) { w.u8(0xcd); w.u16(Number(v)); }
    else if (v < 0x100000000n) { w.u8(0xce); w.u32(Number(v)); }
    else if (v < 0x10000000000000000n) { w.u8(0xcf); w.u64(v); }
    else throw new RangeError('msgpack: integer out of range: ' + v);
  } else {
    if (v >= -0x20n) w.u8(Number(v) & 0xff);
    else if (v >= -0x80n) { w.u8(0xd0); w.u8(Number(v) & 0xff); }
    else if (v >= -0x8000n) { w.u8(0xd1); w.u16(Number(v) & 0xffff); }
    else if (v >= -0x80000000n) { w.u8(0xd2); w.u32(Number(v) >>> 0); }
    else if (v >= -0x8000000000000000n) { w.u8(0xd3); w.i64(v); }
    else throw new RangeError('msgpack: integer out of range: ' + v);
  }
}

function writeMap(w, entries) {
  if (entries.length < 16) w.u8(0x80 | entries.length);
  else w.head(entries.length, [undefined, 0xde, 0xdf]);
  for (const [k, v] of entries) {
    write(w, k);
    write(w, v);
  }
}

function write(w, value) {
  if (value === null || value === undefined) w.u8(0xc0);
  else if (value === false) w.u8(0xc2);
  else if (value === true) w.u8(0xc3);
  else if (typeof value === 'bigint') writeInteger(w, value);
  else if (typeof value === 'number') {
    if (Number.isSafeInteger(value)) writeInteger(w, BigInt(value));
    else { w.u8(0xcb); w.f64(value); }
  } else if (typeof value === 'string') {
    const b = utf8Encoder.encode(value);
    if (b.length < 32) w.u8(0xa0 | b.length);
    else w.head(b.length, [0xd9, 0xda, 0xdb]);
    w.bytes(b);
  } else if (value instanceof Uint8Array || value instanceof ArrayBuffer) {
    const b = value instanceof Uint8Array ? value : new Uint8Array(value);
    w.head(b.length, [0xc4, 0xc5, 0xc6]);
    w.bytes(b);
  } else if (Array.isArray(value)) {
    if (value.length < 16) w.u8(0x90 | value.length);
    else w.head(value.length, [undefined, 0xdc, 0xdd]);
    for (const item of value) write(w, item);
  } else if (value instanceof Ext) {
    const n = value.data.length;
    const fixed = { 1: 0xd4, 2: 0xd5, 4: 0xd6, 8: 0xd7, 16: 0xd8 }[n];
    if (fixed !== undefined) w.u8(fixed);
    else w.head(n, [0xc7, 0xc8, 0xc9]);
    w.u8(value.type & 0xff);
    w.bytes(value.data);
  } else if (value instanceof Map) {
    writeMap(w, Array.from(value.entries()));
  } else if (typeof value === 'object') {
    writeMap(w, Object.entries(value));
  } else {
    throw new TypeError('msgpack: cannot encode a ' + typeof value);
  }
}

export function encode(value) {
  const w = new Writer();
  write(w, value);
  return w.buf.slice(0, w.len);
}

class Reader {
  constructor(bytes) {
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    this.pos = 0;
  }
  need(n) {
    if (this.pos + n > this.bytes.length) throw new RangeError('msgpack: unexpected end of data');
    const at = this.pos;
    this.pos += n;
    return at;
  }
  u8() { return this.view.getUint8(this.need(1)); }
  i8() { return this.view.getInt8(this.need(1)); }
  u16() { return this.view.getUint16(this.need(2)); }
  i16() { return this.view.getInt16(this.need(2)); }
  u32() { return this.view.getUint32(this.need(4)); }
  i32() { return this.view.getInt32(this.need(4)); }
  u64() { return narrow(this.view.getBigUint64(this.need(8))); }
  i64() { return narrow(this.view.getBigInt64(this.need(8))); }
  f32() { return this.view.getFloat32(this.need(4)); }
  f64() { return this.view.getFloat64(this.need(8)); }
  take(n) { const at = this.need(n); return this.bytes.slice(at, at + n); }
}

function narrow(big) {
  return big >= BigInt(Number.MIN_SAFE_INTEGER) && big <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(big) : big;
}

function readString(r, n) {
  const at = r.need(n);
  try {
    return utf8Decoder.decode(r.bytes.subarray(at, at + n));
  } catch (e) {
    throw new RangeError('msgpack: text is not valid UTF-8');
  }
}

function readArray(r, n) {
  const out = new Array(n);
  for (let i = 0; i < n; i++) out[i] = read(r);
  return out;
}

function readMap(r, n) {
  const entries = [];
  for (let i = 0; i < n; i++) entries.push([read(r), read(r)]);
  if (entries.every(([k]) => typeof k === 'string')) {
    const out = {};
    for (const [k, v] of entries) {
      Object.defineProperty(out, k, { value: v, enumerable: true, writable: true, configurable: true });
    }
    return out;
  }
  return new Map(entries);
}

function readExt(r, n) {
  const type = r.i8();
  return new Ext(type, r.take(n));
}

function read(r) {
  const b = r.u8();
  if (b <= 0x7f) return b;
  if (b >= 0xe0) return b - 0x100;
  if ((b & 0xf0) === 0x80) return readMap(r, b & 0x0f);
  if ((b & 0xf0) === 0x90) return readArray(r, b & 0x0f);
  if ((b & 0xe0) === 0xa0) return readString(r, b & 0x1f);
  switch (b) {
    case 0xc0: return null;
    case 0xc2: return false;
    case 0xc3: return true;
    case 0xc4: return r.take(r.u8());
    case 0xc5: return r.take(r.u16());
    case 0xc6: return r.take(r.u32());
    case 0xc7: return readExt(r, r.u8());
    case 0xc8: return readExt(r, r.u16());
    case 0xc9: return readExt(r, r.u32());
    case 0xca: return r.f32();
    case 0xcb: return r.f64();
    case 0xcc: return r.u8();
    case 0xcd: return r.u16();
    case 0xce: return r.u32();
    case 0xcf: return r.u64();
    case 0xd0: return r.i8();
    case 0xd1: return r.i16();
    case 0xd2: return r.i32();
    case 0xd3: return r.i64();
    case 0xd4: return readExt(r, 1);
    case 0xd5: return readExt(r, 2);
    case 0xd6: return readExt(r, 4);
    case 0xd7: return readExt(r, 8);
    case 0xd8: return readExt(r, 16);
    case 0xd9: return readString(r, r.u8());
    case 0xda: return readString(r, r.u16());
    case 0xdb: return readString(r, r.u32());
    case 0xdc: return readArray(r, r.u16());
    case 0xdd: return readArray(r, r.u32());
    case 0xde: return readMap(r, r.u16());
    case 0xdf: return readMap(r, r.u32());
    default: throw new RangeError('msgpack: unknown format byte 0x' + b.toString(16));
  }
}

// Decodes exactly one value; bytes left over are an error.
export function decode(bytes) {
  const r = new Reader(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
  const value = read(r);
  if (r.pos !== r.bytes.length) throw new RangeError('msgpack: ' + (r.bytes.length - r.pos) + ' bytes left over');
  return value;
}

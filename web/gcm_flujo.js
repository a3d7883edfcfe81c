// Opening a sealed package piece by piece: AES-256-GCM undone as AES-256-CTR plus GHASH of the
// ciphertext, with the tag compared before the caller is told that anything it received is
// good. No DOM here: the module runs in the page's worker and under Node.
//
// GCM with a 12-byte nonce N: the keystream starts at counter block N‖00000002, and
//   tag = E_K(N‖00000001) ⊕ GHASH_H(C ‖ pad ‖ [0]64 ‖ [8·len C]64),   H = E_K(0^128).
// WebCrypto's AES-CTR (counter length 32, the low 32 bits, as GCM's inc32) gives the plaintext
// of each piece. For GHASH there are two ways, both here:
//
// - "webcrypto": WebCrypto's own AES-GCM, asked to encrypt an empty plaintext under the same key
//   and nonce with the piece P (k blocks, zero-padded) as additional data, returns
//     t(P) = E_K(N‖1) ⊕ GHASH_H(P ‖ pad ‖ [8·len P]64 ‖ [0]64) = E_K(N‖1) ⊕ (G(P) ⊕ L_P)·H,
//   where G(P) is the running GHASH of P's blocks from zero and L_P the length block above.
//   Keeping Z = Y·H for the running GHASH Y of the ciphertext so far, a piece of k blocks
//   moves it to Y' = Y·H^k ⊕ G(P), i.e.
//     Z' = Z·H^k ⊕ t(P) ⊕ E_K(N‖1) ⊕ L_P·H,
//   and at the end GHASH = (Y ⊕ L)·H = Z ⊕ L·H with L = [0]64 ‖ [8·len C]64. Only a few
//   GF(2^128) products per piece are done in JavaScript; the bytes go through the browser's
//   native GHASH, on its crypto threads. The tag of that auxiliary encryption never leaves
//   this module, so the repeated nonce reveals nothing.
// - "js": GHASH in plain JavaScript (Shoup's 4-bit tables, 32-bit words) over every block, on
//   the worker's own thread.
//
// Measured on this (heavily shared) machine: WebCrypto's AES-GCM over additional data ran at
// 177 MB/s in a Chromium worker and 187 MB/s in Firefox's, the plain JavaScript GHASH at about
// 48 MB/s (Node, same engine as Chromium), and earlier measurements on a quiet machine gave
// 1.6-3.9 GB/s against 42-99 MB/s. "webcrypto" is the default: it is several times faster and
// leaves the worker's thread free to read the network; "js" stays as the independent check in
// the tests (bench/web_open_bench.mjs --ghash js measures the whole opening with it).

import { BYTES_NONCE, BYTES_TAG, ErrorApertura, llaveAes } from "./paquete.js";

// Bytes of ciphertext decrypted at a time, a multiple of 16. Each WebCrypto call copies its
// input and makes its output in fresh buffers; up to a few hundred KiB the browsers' allocators
// hand out pages they already hold, while a larger buffer is mapped afresh each time, and
// touching newly mapped memory was the dearest step on the machine measured (about 13 ms per
// MiB: WebCrypto's AES-CTR ran at 35-42 MB/s on 8 MiB pieces, at 100-500 MB/s on 256 KiB ones
// whose output was let go at once). Small enough for that, large enough that the per-call cost
// (about 0.3-1 ms) stays small.
export const TROZO_POR_DEFECTO = 256 * 1024;

// Pieces under way at once: WebCrypto runs each call on a thread of its own.
export const EN_VUELO_POR_DEFECTO = 2;

// ---- GF(2^128) in GCM's bit order, a block as four 32-bit big-endian words -------------------

export function bloqueDe(bytes, at = 0) {
  const v = new DataView(bytes.buffer, bytes.byteOffset + at, 16);
  return [v.getUint32(0), v.getUint32(4), v.getUint32(8), v.getUint32(12)];
}

export function bytesDe(b) {
  const out = new Uint8Array(16);
  const v = new DataView(out.buffer);
  for (let i = 0; i < 4; ++i) v.setUint32(i * 4, b[i] >>> 0);
  return out;
}

const xor = (a, b) => [(a[0] ^ b[0]) >>> 0, (a[1] ^ b[1]) >>> 0, (a[2] ^ b[2]) >>> 0, (a[3] ^ b[3]) >>> 0];

// X·Y, bit by bit (the textbook algorithm): for a few products per piece.
export function gfMul(x, y) {
  let z0 = 0, z1 = 0, z2 = 0, z3 = 0;
  let v0 = y[0], v1 = y[1], v2 = y[2], v3 = y[3];
  for (let i = 0; i < 128; ++i) {
    if ((x[i >>> 5] >>> (31 - (i & 31))) & 1) {
      z0 ^= v0; z1 ^= v1; z2 ^= v2; z3 ^= v3;
    }
    const lsb = v3 & 1;
    v3 = (v3 >>> 1) | (v2 << 31);
    v2 = (v2 >>> 1) | (v1 << 31);
    v1 = (v1 >>> 1) | (v0 << 31);
    v0 = (v0 >>> 1) ^ (lsb ? 0xe1000000 : 0);
  }
  return [z0 >>> 0, z1 >>> 0, z2 >>> 0, z3 >>> 0];
}

// H^k by squaring (k ≥ 0).
export function gfPow(h, k) {
  let r = [0x80000000, 0, 0, 0]; // the field's one: the bit x^0 comes first
  let b = h;
  while (k > 0) {
    if (k & 1) r = gfMul(r, b);
    b = gfMul(b, b);
    k = Math.floor(k / 2);
  }
  return r;
}

// The length block [a]64 ‖ [c]64 for byte lengths a and c (below 2^53).
function bloqueLongitudes(bytesA, bytesC) {
  const bits = (n) => [Math.floor((n * 8) / 0x100000000) >>> 0, (n * 8) >>> 0];
  return [...bits(bytesA), ...bits(bytesC)];
}

// ---- GHASH in plain JavaScript: Shoup's 4-bit tables ------------------------------------------

const ULTIMO4 = [0x0000, 0x1c20, 0x3840, 0x2460, 0x7080, 0x6ca0, 0x48c0, 0x54e0,
  0xe100, 0xfd20, 0xd940, 0xc560, 0x9180, 0x8da0, 0xa9c0, 0xb5e0];

export class GhashJs {
  constructor(h) {
    // T[w][i] = word w of i·H, the 4 bits of i read in GCM's order.
    this.t = [new Uint32Array(16), new Uint32Array(16), new Uint32Array(16), new Uint32Array(16)];
    const t = this.t;
    let v = [...h];
    for (let w = 0; w < 4; ++w) t[w][8] = v[w];
    for (let i = 4; i > 0; i >>= 1) {
      const lsb = v[3] & 1;
      v = [(v[0] >>> 1) ^ (lsb ? 0xe1000000 : 0), (v[1] >>> 1) | (v[0] << 31),
        (v[2] >>> 1) | (v[1] << 31), (v[3] >>> 1) | (v[2] << 31)];
      for (let w = 0; w < 4; ++w) t[w][i] = v[w] >>> 0;
    }
    for (let i = 2; i <= 8; i *= 2) {
      for (let j = 1; j < i; ++j) {
        for (let w = 0; w < 4; ++w) t[w][i + j] = (t[w][i] ^ t[w][j]) >>> 0;
      }
    }
    this.y = new Uint32Array(4);
    this.x = new Uint8Array(16);
  }

  // Y = (Y ⊕ X)·H for one block of 16 bytes at `at` in `datos` (zero-padded past its end).
  bloque(datos, at) {
    const x = this.x;
    const y = this.y;
    const n = Math.min(16, datos.length - at);
    if (n === 16) {
      for (let i = 0; i < 16; ++i) x[i] = datos[at + i];
    } else {
      x.fill(0);
      for (let i = 0; i < n; ++i) x[i] = datos[at + i];
    }
    for (let w = 0; w < 4; ++w) {
      const b = w * 4;
      y[w] ^= (x[b] << 24) | (x[b + 1] << 16) | (x[b + 2] << 8) | x[b + 3];
    }
    const [t0, t1, t2, t3] = this.t;
    const yb = [y[0] >>> 24, (y[0] >>> 16) & 255, (y[0] >>> 8) & 255, y[0] & 255,
      y[1] >>> 24, (y[1] >>> 16) & 255, (y[1] >>> 8) & 255, y[1] & 255,
      y[2] >>> 24, (y[2] >>> 16) & 255, (y[2] >>> 8) & 255, y[2] & 255,
      y[3] >>> 24, (y[3] >>> 16) & 255, (y[3] >>> 8) & 255, y[3] & 255];
    let lo = yb[15] & 15;
    let z0 = t0[lo], z1 = t1[lo], z2 = t2[lo], z3 = t3[lo];
    for (let i = 15; i >= 0; --i) {
      lo = yb[i] & 15;
      const hi = yb[i] >>> 4;
      if (i !== 15) {
        const rem = z3 & 15;
        z3 = (z3 >>> 4) | (z2 << 28);
        z2 = (z2 >>> 4) | (z1 << 28);
        z1 = (z1 >>> 4) | (z0 << 28);
        z0 = (z0 >>> 4) ^ (ULTIMO4[rem] << 16);
        z0 ^= t0[lo]; z1 ^= t1[lo]; z2 ^= t2[lo]; z3 ^= t3[lo];
      }
      const rem = z3 & 15;
      z3 = (z3 >>> 4) | (z2 << 28);
      z2 = (z2 >>> 4) | (z1 << 28);
      z1 = (z1 >>> 4) | (z0 << 28);
      z0 = (z0 >>> 4) ^ (ULTIMO4[rem] << 16);
      z0 ^= t0[hi]; z1 ^= t1[hi]; z2 ^= t2[hi]; z3 ^= t3[hi];
    }
    y[0] = z0; y[1] = z1; y[2] = z2; y[3] = z3;
  }

  // Every block of `datos`, the last one zero-padded.
  actualizar(datos) {
    for (let at = 0; at < datos.length; at += 16) this.bloque(datos, at);
  }

  valor() {
    return [this.y[0], this.y[1], this.y[2], this.y[3]];
  }
}

// ---- The opener -----------------------------------------------------------------------------

function contador(nonce, bloque32) {
  const c = new Uint8Array(16);
  c.set(nonce);
  new DataView(c.buffer).setUint32(12, bloque32 >>> 0);
  return c;
}

// A streaming GCM opener for one package: descifrar() each piece of ciphertext in order (every
// piece but the last a multiple of 16 bytes), then comprobar(tag), which is true only when the
// tag is the package's. What descifrar() returned must not be released before that.
export async function crearAbridor({ sutil = globalThis.crypto?.subtle, llave, nonce, ghash = "webcrypto" }) {
  if (!sutil) throw new ErrorApertura("sin_webcrypto");
  if (nonce.length !== BYTES_NONCE) throw new Error("nonce must be 12 bytes");
  const ctr = await sutil.importKey("raw", llave, { name: "AES-CTR" }, false, ["encrypt", "decrypt"]);
  const gcm = ghash === "webcrypto"
    ? await sutil.importKey("raw", llave, { name: "AES-GCM" }, false, ["encrypt"])
    : null;
  const cifrarBloque = async (bloqueContador) => new Uint8Array(await sutil.encrypt(
    { name: "AES-CTR", counter: bloqueContador, length: 32 }, ctr, new Uint8Array(16)));
  const h = bloqueDe(await cifrarBloque(new Uint8Array(16)));
  const ekj0 = bloqueDe(await cifrarBloque(contador(nonce, 1)));
  const nonceCopia = Uint8Array.from(nonce);

  let bloques = 0; // 16-byte blocks of ciphertext already taken
  let bytes = 0;
  let cerrado = false; // a piece not a multiple of 16 was the last one
  let z = [0, 0, 0, 0]; // webcrypto: Y·H
  const js = ghash === "js" ? new GhashJs(h) : null;
  const potencias = new Map();
  const potencia = (k) => {
    if (!potencias.has(k)) potencias.set(k, gfPow(h, k));
    return potencias.get(k);
  };

  // The GHASH of the pieces is chained in their order, whatever order WebCrypto answers in.
  let cadena = Promise.resolve();

  return {
    // Starts a piece at once (so that several may be under way on WebCrypto's threads) and
    // resolves with its plaintext once the piece is also in the GHASH.
    descifrar(trozo) {
      if (cerrado) return Promise.reject(new Error("a piece that is not a multiple of 16 bytes must be the last"));
      if (trozo.length === 0) return Promise.resolve(new Uint8Array(0));
      const n = trozo.length;
      const k = Math.ceil(n / 16);
      const claroP = sutil.decrypt({ name: "AES-CTR", counter: contador(nonceCopia, 2 + bloques), length: 32 },
        ctr, trozo);
      const tP = gcm ? sutil.encrypt(
        { name: "AES-GCM", iv: nonceCopia, additionalData: trozo, tagLength: 128 }, gcm, new Uint8Array(0)) : null;
      const copia = gcm ? null : trozo.slice();
      bloques += k;
      bytes += n;
      if (n % 16 !== 0) cerrado = true;
      cadena = cadena.then(async () => {
        if (gcm) {
          const s = xor(bloqueDe(new Uint8Array(await tP)), ekj0);
          const lp = gfMul(bloqueLongitudes(n, 0), h);
          z = xor(xor(gfMul(z, potencia(k)), s), lp);
        } else {
          js.actualizar(copia);
        }
      });
      const hecho = cadena;
      return claroP.then(async (claro) => {
        await hecho;
        return new Uint8Array(claro);
      });
    },

    // True when `tag` (16 bytes) is the package's tag for everything given to descifrar().
    comprobar(tag) {
      const l = bloqueLongitudes(0, bytes);
      let s;
      if (gcm) {
        s = xor(xor(z, gfMul(l, h)), ekj0);
      } else {
        js.actualizar(bytesDe(l));
        s = xor(js.valor(), ekj0);
      }
      const calculado = bytesDe(s);
      if (tag.length !== BYTES_TAG) return false;
      let dif = 0;
      for (let i = 0; i < BYTES_TAG; ++i) dif |= calculado[i] ^ tag[i];
      return dif === 0;
    },
  };
}

// Opens a whole package read through `leer(at, n)` (bytes at offset `at`; may be async, so that
// it can wait for a download still under way) of `total` bytes, handing each piece of plaintext
// to `escribir(claro)` (awaited) as it is made. The tag is read last. Throws
// ErrorApertura("llave_incorrecta") when the tag is refused, after everything was written: the
// caller discards what it wrote then. `alProgreso(hechos, total)` follows it; `marcas` (from
// marcas.js), when given, gets the time spent waiting for reads, for decryption and for writes.
export async function abrirPorTrozos({
  sutil = globalThis.crypto?.subtle, textoLlave, leer, total, escribir,
  trozo = TROZO_POR_DEFECTO, ghash = "webcrypto", enVuelo = EN_VUELO_POR_DEFECTO,
  alProgreso = () => {}, marcas = null,
}) {
  if (!(enVuelo >= 1)) throw new Error("at least one piece must be under way");
  const medir = marcas ? (nombre, p) => marcas.medir(nombre, p) : (nombre, p) => p;
  if (trozo <= 0 || trozo % 16 !== 0) throw new Error("the piece size must be a positive multiple of 16");
  const llave = llaveAes(textoLlave);
  if (total < BYTES_NONCE + BYTES_TAG) throw new ErrorApertura("llave_incorrecta", "paquete corto");
  const nonce = Uint8Array.from(await leer(0, BYTES_NONCE));
  const abridor = await medir("llave", crearAbridor({ sutil, llave, nonce, ghash }));
  const fin = total - BYTES_TAG;
  // Up to `enVuelo` pieces under way at a time on WebCrypto's threads, written in their order.
  const enCurso = [];
  const escribirPrimero = async () =>
    medir("escritura", escribir(await medir("espera_descifrado", enCurso.shift())));
  for (let at = BYTES_NONCE; at < fin;) {
    const cifrado = await medir("espera_lectura", leer(at, Math.min(trozo, fin - at)));
    const n = cifrado.length;
    if (n === 0) throw new ErrorApertura("llave_incorrecta", "paquete corto");
    const actual = abridor.descifrar(cifrado);
    actual.catch(() => {}); // awaited below, unless an earlier step fails first
    enCurso.push(actual);
    if (enCurso.length >= enVuelo) await escribirPrimero();
    at += n;
    alProgreso(at - BYTES_NONCE, fin - BYTES_NONCE);
  }
  while (enCurso.length) await escribirPrimero();
  const tag = Uint8Array.from(await leer(fin, BYTES_TAG));
  if (!abridor.comprobar(tag)) throw new ErrorApertura("llave_incorrecta");
}

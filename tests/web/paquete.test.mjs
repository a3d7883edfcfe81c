// The page's opening modules under Node's WebCrypto: the key rule's edges, refusal of every
// damaged part of a package, and the piece-by-piece opener checked against OpenSSL.

import assert from "node:assert/strict";
import { createCipheriv, randomBytes, webcrypto } from "node:crypto";
import { describe, test } from "node:test";
import { GhashJs, abrirPorTrozos, bloqueDe, bytesDe, gfMul, gfPow } from "../../web/gcm_flujo.js";
import { descifrarPaquete, llaveAes, nombreSeguro, normalizarId } from "../../web/paquete.js";

const sutil = webcrypto.subtle;
const texto = (bytes) => new TextDecoder().decode(bytes);

async function sellar(contenido, llave) {
  const nonce = webcrypto.getRandomValues(new Uint8Array(12));
  const k = await sutil.importKey("raw", llaveAes(llave), "AES-GCM", false, ["encrypt"]);
  const cifrado = new Uint8Array(await sutil.encrypt({ name: "AES-GCM", iv: nonce }, k, contenido));
  const paquete = new Uint8Array(12 + cifrado.length);
  paquete.set(nonce);
  paquete.set(cifrado, 12);
  return paquete;
}

test("the key rule: padded with spaces to 32 characters, first 32, UTF-8 of exactly 32 bytes", () => {
  assert.equal(texto(llaveAes("Ab3dEf7hIj9kLm0n")), "Ab3dEf7hIj9kLm0n" + " ".repeat(16));
  assert.equal(texto(llaveAes("x".repeat(40))), "x".repeat(32));
  for (const llave of ["clave-con-ñ", "ñ" + "x".repeat(31), "🔑"]) {
    assert.throws(() => llaveAes(llave), { codigo: "llave_invalida" }, llave);
  }
  // Past the 32nd character nothing counts, accented or not.
  assert.equal(llaveAes("x".repeat(32) + "ñ").length, 32);
});

test("a package opens with its key, and every damaged part or another key is refused", async () => {
  const contenido = webcrypto.getRandomValues(new Uint8Array(1000));
  const paquete = await sellar(contenido, "Ab3dEf7hIj9kLm0n");
  assert.deepEqual(await descifrarPaquete(paquete, "Ab3dEf7hIj9kLm0n", sutil), contenido);
  for (const [parte, indice] of [["nonce", 3], ["ciphertext", 500], ["tag", paquete.length - 1]]) {
    const dañado = paquete.slice();
    dañado[indice] ^= 1;
    await assert.rejects(descifrarPaquete(dañado, "Ab3dEf7hIj9kLm0n", sutil),
                         { codigo: "llave_incorrecta" }, parte);
  }
  await assert.rejects(descifrarPaquete(paquete, "Ab3dEf7hIj9kLm0N", sutil), { codigo: "llave_incorrecta" });
  await assert.rejects(descifrarPaquete(paquete.subarray(0, 27), "Ab3dEf7hIj9kLm0n", sutil),
                       { codigo: "llave_incorrecta" });
  const vacio = await sellar(new Uint8Array(0), "k");
  assert.equal(vacio.length, 28);
  assert.equal((await descifrarPaquete(vacio, "k", sutil)).length, 0);
});

test("IDs and file names", () => {
  assert.equal(normalizarId("  0B6F2C1E-4A7D-4E0B-9C55-3F1D2E8A7B90\n"), "0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90");
  for (const malo of ["", "0b6f2c1e4a7d4e0b9c553f1d2e8a7b90", "0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b9g"]) {
    assert.equal(normalizarId(malo), null, malo);
  }
  const id = "0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90";
  assert.equal(nombreSeguro("", id), "archivo-0b6f2c1e");
  assert.equal(nombreSeguro("  ", id), "archivo-0b6f2c1e");
  assert.equal(nombreSeguro("../../etc/passwd", id), "_.._etc_passwd");
  assert.equal(nombreSeguro("informe final.pdf", id), "informe final.pdf");
});

// ---- Opening piece by piece, checked against OpenSSL (Node's crypto) -------------------------

const LLAVE = "Qw3rTy7uIo9pAs1d";

// A package sealed by OpenSSL, as the desktop program seals it.
function sellarOpenSSL(contenido, llave = LLAVE) {
  const nonce = randomBytes(12);
  const c = createCipheriv("aes-256-gcm", Buffer.from(llaveAes(llave)), nonce);
  return new Uint8Array(Buffer.concat([nonce, c.update(contenido), c.final(), c.getAuthTag()]));
}

// Opens `paquete` with the streaming opener; the plaintext, or the thrown error.
async function abrirTrozos(paquete, { trozo, ghash, enVuelo, llave = LLAVE }) {
  const partes = [];
  const tamanos = [];
  try {
    await abrirPorTrozos({
      sutil, textoLlave: llave, total: paquete.length, trozo, ghash, enVuelo,
      leer: async (at, n) => paquete.slice(at, at + n),
      escribir: async (claro) => { partes.push(claro); tamanos.push(claro.length); },
    });
  } catch (e) {
    return { error: e, escritos: partes.reduce((n, p) => n + p.length, 0) };
  }
  return { claro: Buffer.concat(partes), tamanos };
}

test("GF(2^128) and GHASH against the published GCM case (key 0, one zero block)", async () => {
  const h = bloqueDe(Buffer.from("66e94bd4ef8a2c3b884cfa59ca342b2e", "hex"));
  const c = Buffer.from("0388dace60b6a392f328c2b971b2fe78", "hex");
  const g = new GhashJs(h);
  g.actualizar(c);
  g.actualizar(Buffer.from("00000000000000000000000000000080", "hex"));
  assert.equal(Buffer.from(bytesDe(g.valor())).toString("hex"), "f38cbb1ad69223dcc3457ae5b6b0f885");
  // The table product equals the bitwise one, and powers add up.
  for (let i = 0; i < 50; ++i) {
    const x = bloqueDe(randomBytes(16));
    const y = bloqueDe(randomBytes(16));
    const t = new GhashJs(y);
    t.actualizar(bytesDe(x));
    assert.deepEqual(t.valor(), gfMul(x, y));
  }
  assert.deepEqual(gfMul(gfPow(h, 5), gfPow(h, 7)), gfPow(h, 12));
  assert.deepEqual(gfPow(h, 1), h);
});

describe("piece by piece, both GHASH ways, sizes around every block and piece boundary", () => {
  const trozo = 64; // four blocks, so that many pieces stay small
  const tamanos = [0, 1, 15, 16, 17, 31, 32, 33, trozo - 1, trozo, trozo + 1, 2 * trozo - 1,
    2 * trozo, 2 * trozo + 1, 3 * trozo + 17, 1000, 4096 + 5];
  for (const ghash of ["webcrypto", "js"]) {
    test(ghash, async () => {
      for (const n of tamanos) {
        const contenido = randomBytes(n);
        const r = await abrirTrozos(sellarOpenSSL(contenido), { trozo, ghash });
        assert.ok(!r.error, `${n} bytes: ${r.error}`);
        assert.ok(r.claro.equals(contenido), `${n} bytes differ`);
        assert.ok(r.tamanos.every((t, i) => t === trozo || i === r.tamanos.length - 1), `${n}: pieces`);
      }
    });
  }
  test("a larger package in pieces of several sizes", async () => {
    const contenido = randomBytes(3 * 1024 * 1024 + 7);
    const paquete = sellarOpenSSL(contenido);
    for (const t of [4096, 65536, 256 * 1024, 1024 * 1024, 8 * 1024 * 1024]) {
      const r = await abrirTrozos(paquete, { trozo: t, ghash: "webcrypto" });
      assert.ok(r.claro && r.claro.equals(contenido), `piece ${t}`);
    }
    // However many pieces are under way at once, they come out whole and in order.
    for (const enVuelo of [1, 3, 8]) {
      const r = await abrirTrozos(paquete, { trozo: 65536, ghash: "webcrypto", enVuelo });
      assert.ok(r.claro && r.claro.equals(contenido), `${enVuelo} under way`);
    }
  });
});

test("one byte flipped in every region, or another key: refused after the last piece", async () => {
  const trozo = 64;
  const contenido = randomBytes(5 * trozo + 9); // six pieces, the last one short
  const paquete = sellarOpenSSL(contenido);
  const regiones = {
    nonce: [0, 5, 11],
    "first piece": [12, 12 + 15, 12 + 16, 12 + trozo - 1],
    "middle piece": [12 + 2 * trozo, 12 + 2 * trozo + 33],
    "last piece": [12 + 5 * trozo, paquete.length - 17],
    tag: [paquete.length - 16, paquete.length - 1],
  };
  for (const ghash of ["webcrypto", "js"]) {
    for (const [region, posiciones] of Object.entries(regiones)) {
      for (const at of posiciones) {
        for (const bit of [0x01, 0x80]) {
          const dañado = paquete.slice();
          dañado[at] ^= bit;
          const r = await abrirTrozos(dañado, { trozo, ghash });
          assert.equal(r.error?.codigo, "llave_incorrecta", `${ghash} ${region} @${at}`);
        }
      }
    }
    const otra = await abrirTrozos(paquete, { trozo, ghash, llave: "Qw3rTy7uIo9pAs1D" });
    assert.equal(otra.error?.codigo, "llave_incorrecta");
  }
  assert.equal((await abrirTrozos(paquete.subarray(0, 27), { trozo })).error?.codigo, "llave_incorrecta");
  await assert.rejects(abrirTrozos(paquete, { trozo: 24 }).then((r) => { if (r.error) throw r.error; }),
    /multiple of 16/);
});

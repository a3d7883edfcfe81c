// The page's opening module under Node's WebCrypto: the key rule's edges, and refusal of every
// damaged part of a package.

import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import { test } from "node:test";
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

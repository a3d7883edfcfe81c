// The receiving page in headless Chromium against the local backend: packages sent by the real
// controller are opened with their ID and key and compared byte for byte, and every refusal
// shows its own message.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { abrirPaquete, iniciarFixture, lanzarNavegador, nuevaPagina } from "./soporte.mjs";

const MiB = 1024 * 1024;
let fixture;
let navegador;

before(async () => {
  fixture = await iniciarFixture([
    `vacio:0`, `uno:${MiB}`, `grande:${64 * MiB}`, `llave:4096`, `caducado:2048:caducado`,
    `revocado:2048:revocado`, `red:1000`, `nombre:100`,
  ]);
  navegador = await lanzarNavegador();
});

after(async () => {
  await navegador?.close();
  await fixture?.stop();
});

// Opens a package in a fresh page; the saved file's path and the message.
async function abrir(paquete, extra = {}) {
  const p = await nuevaPagina(navegador);
  try {
    const descarga = p.descarga();
    const mensaje = await abrirPaquete(p.pagina, fixture.pagina, { ...paquete, ...extra });
    if (mensaje.codigo !== "guardado") return { mensaje };
    const ruta = await descarga;
    return { mensaje, ruta, bytes: readFileSync(ruta) };
  } finally {
    await p.cerrar();
  }
}

async function refusal(paquete, extra = {}) {
  const p = await nuevaPagina(navegador);
  try {
    return await abrirPaquete(p.pagina, fixture.pagina, { ...paquete, ...extra });
  } finally {
    await p.cerrar();
  }
}

describe("a sent package opens byte for byte under its default name", () => {
  for (const nombre of ["vacio", "uno", "grande"]) {
    test(nombre, async () => {
      const paquete = fixture.paquetes[nombre];
      const r = await abrir(paquete);
      assert.equal(r.mensaje.codigo, "guardado", r.mensaje.texto);
      assert.equal(path.basename(r.ruta), `archivo-${paquete.id.slice(0, 8)}`);
      assert.equal(r.bytes.length, paquete.bytes);
      assert.ok(r.bytes.equals(readFileSync(paquete.archivo)), "contents differ");
    });
  }
});

test("a second open is refused: the limit of one download is reached", async () => {
  const m = await refusal(fixture.paquetes.uno);
  assert.equal(m.codigo, "agotado");
  assert.match(m.texto, /límite de descargas/);
});

test("a package past its expiry is refused as expired", async () => {
  const m = await refusal(fixture.paquetes.caducado);
  assert.equal(m.codigo, "caducado");
  assert.match(m.texto, /caducado/);
});

test("a package its sender revoked is refused as withdrawn", async () => {
  const m = await refusal(fixture.paquetes.revocado);
  assert.equal(m.codigo, "revocado");
  assert.equal(m.texto, "El remitente retiró este paquete.");
});

test("unknown and malformed IDs", async () => {
  const desconocido = await refusal({ id: "0f0f0f0f-1111-4222-8333-444455556666", llave: "x" });
  assert.equal(desconocido.codigo, "no_encontrado");
  const malformado = await refusal({ id: "no-es-un-id", llave: "x" });
  assert.equal(malformado.codigo, "id_invalido");
});

test("a wrong key is refused, and the corrected key opens the package already downloaded", async () => {
  const paquete = fixture.paquetes.llave;
  const p = await nuevaPagina(navegador);
  try {
    const otra = paquete.llave.slice(0, -1) + (paquete.llave.endsWith("A") ? "B" : "A");
    const mal = await abrirPaquete(p.pagina, fixture.pagina, { ...paquete, llave: otra });
    assert.equal(mal.codigo, "llave_incorrecta");
    assert.match(mal.texto, /Llave incorrecta/);
    const descarga = p.descarga();
    const bien = await abrirPaquete(p.pagina, fixture.pagina, paquete, { recargar: false });
    assert.equal(bien.codigo, "guardado", bien.texto);
    assert.ok(readFileSync(await descarga).equals(readFileSync(paquete.archivo)));
  } finally {
    await p.cerrar();
  }
  // The one download was spent by the first claim.
  assert.equal((await refusal(paquete)).codigo, "agotado");
});

test("a network failure says so, and a retry opens the package", async () => {
  const paquete = fixture.paquetes.red;
  const p = await nuevaPagina(navegador);
  try {
    await p.pagina.setRequestInterception(true);
    const cortar = (req) => (req.url().includes("/rest/v1/rpc/") ? req.abort("failed") : req.continue());
    p.pagina.on("request", cortar);
    const caida = await abrirPaquete(p.pagina, fixture.pagina, paquete);
    assert.equal(caida.codigo, "red");
    assert.match(caida.texto, /Error de red/);
    p.pagina.off("request", cortar);
    await p.pagina.setRequestInterception(false);
    const descarga = p.descarga();
    const bien = await abrirPaquete(p.pagina, fixture.pagina, paquete, { recargar: false });
    assert.equal(bien.codigo, "guardado", bien.texto);
    assert.ok(readFileSync(await descarga).equals(readFileSync(paquete.archivo)));
  } finally {
    await p.cerrar();
  }
});

test("the file is saved under the name the recipient typed", async () => {
  const paquete = fixture.paquetes.nombre;
  const r = await abrir(paquete, { nombre: "informe final.pdf" });
  assert.equal(r.mensaje.codigo, "guardado", r.mensaje.texto);
  assert.equal(path.basename(r.ruta), "informe final.pdf");
  assert.match(r.mensaje.texto, /informe final\.pdf/);
  assert.ok(r.bytes.equals(readFileSync(paquete.archivo)));
});

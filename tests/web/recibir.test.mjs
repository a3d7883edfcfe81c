// The receiving page in headless Chromium and Firefox ESR against the local backend: packages
// sent by the real controller are opened with their ID and key and compared byte for byte, on
// the plain-download path and through a save dialog (stood in for by a file of the origin's
// private file system); every refusal shows its own message; a wrong key, a reload or a broken
// download spends no second download, and a damaged package leaves no file anywhere.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { closeSync, openSync, readFileSync, readSync, readdirSync, writeSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  NAVEGADORES, abrirPaquete, contenidoOpfs, iniciarFixture, lanzarNavegador, nuevaPagina, paquetesDe,
  resumenOpfs,
} from "./soporte.mjs";

const MiB = 1024 * 1024;
// Each browser opens packages of its own (a package opens once).
// Pieces of 64 KiB in the cases that need several pieces: small packages, many pieces.
const TROZO = 64 * 1024;
const REGIONES = ["nonce", "primer_trozo", "trozo_medio", "ultimo_trozo", "tag"];
const PEDIDOS = [
  `vacio:0`, `unbyte:1`, `uno:${MiB}`, `grande:${64 * MiB}`, `llave:4096`, `caducado:2048:caducado`,
  `revocado:2048:revocado`, `red:1000`, `nombre:100`, `trozos:${3 * TROZO + 17}`,
  `dialogo:${3 * TROZO}`, `recarga:${2 * TROZO + 5}`, `sin_opfs:${MiB + 5}`, `corte:${3 * MiB + 3}`,
  `corte_recarga:${6 * MiB + 3}`, `tramos:${3 * MiB + 3}`, ...REGIONES.map((r) => `dañado_${r}:${3 * TROZO + 100}`),
  `dañado_dialogo:${TROZO}`,
];
const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");

// Flips one byte of a stored object, where the backend keeps it.
function voltear(objeto, at) {
  const fd = openSync(objeto, "r+");
  try {
    const b = Buffer.alloc(1);
    readSync(fd, b, 0, 1, at);
    b[0] ^= 0x40;
    writeSync(fd, b, 0, 1, at);
  } finally {
    closeSync(fd);
  }
}

// The names of a package's files in the page's staging folder, sorted.
const deEste = (paquete, opfs) => Object.keys(opfs.paquetes).filter((n) => n.startsWith(paquete.id)).sort();

// Where each region's byte lies in a package of `bytes` file bytes cut into TROZO pieces.
function posicion(region, bytes) {
  const total = bytes + 28;
  return { nonce: 4, primer_trozo: 12 + 100, trozo_medio: 12 + TROZO + 7,
    ultimo_trozo: total - 17, tag: total - 1 }[region];
}
let fixture;

before(async () => {
  fixture = await iniciarFixture(NAVEGADORES.flatMap((t) => PEDIDOS.map((p) => `${t}_${p}`)));
});

after(async () => {
  await fixture?.stop();
});

for (const tipo of NAVEGADORES) {
  describe(tipo, () => {
    let navegador;
    let paquetes = {};
    before(async () => {
      paquetes = paquetesDe(fixture.paquetes, tipo);
      navegador = await lanzarNavegador(tipo);
    });
    after(async () => {
      await navegador?.close();
    });

    // Opens a package in a fresh page; the saved file's path and the message.
    async function abrir(paquete, extra = {}, opciones = {}) {
      const p = await nuevaPagina(navegador, opciones);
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
      for (const nombre of ["vacio", "unbyte", "uno", "grande", "trozos"]) {
        test(nombre, async () => {
          const paquete = paquetes[nombre];
          const r = await abrir(paquete, {}, nombre === "trozos" ? { trozo: TROZO } : {});
          assert.equal(r.mensaje.codigo, "guardado", r.mensaje.texto);
          assert.equal(path.basename(r.ruta), `archivo-${paquete.id.slice(0, 8)}`);
          assert.equal(r.bytes.length, paquete.bytes);
          assert.ok(r.bytes.equals(readFileSync(paquete.archivo)), "contents differ");
        });
      }
    });

    test("a package larger than a request's range is asked for range after range, without gaps", async () => {
      const paquete = paquetes.tramos;
      const r = await abrir(paquete, {}, { tramo: MiB });
      assert.equal(r.mensaje.codigo, "guardado", r.mensaje.texto);
      assert.ok(r.bytes.equals(readFileSync(paquete.archivo)), "contents differ");
      // 3 MiB + 31 bytes of package: four ranges, the last asking past the end.
      assert.deepEqual(await fixture.rangos(paquete.id),
        [0, 1, 2, 3].map((i) => `bytes=${i * MiB}-${(i + 1) * MiB - 1}`));
      assert.equal((await fixture.fila(paquete.id)).descargas_actuales, 1);
    });

    test("a second open is refused: the limit of one download is reached", async () => {
      const m = await refusal(paquetes.uno);
      assert.equal(m.codigo, "agotado");
      assert.match(m.texto, /límite de descargas/);
    });

    test("a package past its expiry is refused as expired", async () => {
      const m = await refusal(paquetes.caducado);
      assert.equal(m.codigo, "caducado");
      assert.match(m.texto, /caducado/);
    });

    test("a package its sender revoked is refused as withdrawn", async () => {
      const m = await refusal(paquetes.revocado);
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
      const paquete = paquetes.llave;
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
      const paquete = paquetes.red;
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
      const paquete = paquetes.nombre;
      const r = await abrir(paquete, { nombre: "informe final.pdf" });
      assert.equal(r.mensaje.codigo, "guardado", r.mensaje.texto);
      assert.equal(path.basename(r.ruta), "informe final.pdf");
      assert.match(r.mensaje.texto, /informe final\.pdf/);
      assert.ok(r.bytes.equals(readFileSync(paquete.archivo)));
    });

    test("through the save dialog, the file lands whole and nothing is left staged", async () => {
      const paquete = paquetes.dialogo;
      const p = await nuevaPagina(navegador, { dialogo: true, trozo: TROZO });
      try {
        const m = await abrirPaquete(p.pagina, fixture.pagina, { ...paquete, nombre: "informe.bin" });
        assert.equal(m.codigo, "guardado", m.texto);
        assert.equal(await resumenOpfs(p.pagina, "guardado-informe.bin"), sha(readFileSync(paquete.archivo)));
        assert.deepEqual(deEste(paquete, await contenidoOpfs(p.pagina)), [], "nothing of it left staged");
      } finally {
        await p.cerrar();
      }
    });

    test("a wrong key, another tab, a reload and the right key: one claim in all", async () => {
      const paquete = paquetes.recarga;
      const otra = paquete.llave.slice(0, -1) + (paquete.llave.endsWith("A") ? "B" : "A");
      const a = await nuevaPagina(navegador, { trozo: TROZO });
      const b = await nuevaPagina(navegador, { trozo: TROZO });
      try {
        await a.pagina.bringToFront();
        const mal = await abrirPaquete(a.pagina, fixture.pagina, { ...paquete, llave: otra });
        assert.equal(mal.codigo, "llave_incorrecta", mal.texto);
        assert.deepEqual(deEste(paquete, await contenidoOpfs(a.pagina)),
          [`${paquete.id}.json`, `${paquete.id}.vqn`], "the package stays staged, nothing opened");
        await b.pagina.bringToFront();
        const malOtraPestana = await abrirPaquete(b.pagina, fixture.pagina, { ...paquete, llave: otra });
        assert.equal(malOtraPestana.codigo, "llave_incorrecta", malOtraPestana.texto);
        await b.pagina.reload({ waitUntil: "load" });
        const descarga = b.descarga();
        const bien = await abrirPaquete(b.pagina, fixture.pagina, paquete);
        assert.equal(bien.codigo, "guardado", bien.texto);
        assert.match(bien.texto, /sin gastar otra descarga/);
        assert.ok(readFileSync(await descarga).equals(readFileSync(paquete.archivo)));
        assert.equal((await fixture.fila(paquete.id)).descargas_actuales, 1);
        const rangos = await fixture.rangos(paquete.id);
        assert.equal(rangos.length, 1, `one read: ${rangos.join()}`);
        assert.match(rangos[0], /^bytes=0-\d+$/);
        const quedan = deEste(paquete, await contenidoOpfs(b.pagina));
        assert.ok(!quedan.includes(`${paquete.id}.vqn`) && !quedan.includes(`${paquete.id}.json`), quedan.join());
      } finally {
        await a.cerrar();
        await b.cerrar();
      }
    });

    test("without a private file system the package opens in memory, a wrong key costing nothing", async () => {
      const paquete = paquetes.sin_opfs;
      const p = await nuevaPagina(navegador, { sinOpfs: true });
      try {
        const otra = paquete.llave.slice(0, -1) + (paquete.llave.endsWith("A") ? "B" : "A");
        const mal = await abrirPaquete(p.pagina, fixture.pagina, { ...paquete, llave: otra });
        assert.equal(mal.codigo, "llave_incorrecta", mal.texto);
        const descarga = p.descarga();
        const bien = await abrirPaquete(p.pagina, fixture.pagina, paquete, { recargar: false });
        assert.equal(bien.codigo, "guardado", bien.texto);
        assert.ok(readFileSync(await descarga).equals(readFileSync(paquete.archivo)));
        assert.equal((await fixture.fila(paquete.id)).descargas_actuales, 1);
      } finally {
        await p.cerrar();
      }
    });

    test("a download broken midway is taken up again from the staged bytes at once", async () => {
      const paquete = paquetes.corte;
      const p = await nuevaPagina(navegador);
      try {
        await fixture.cortar(MiB);
        const descarga = p.descarga();
        const bien = await abrirPaquete(p.pagina, fixture.pagina, paquete);
        assert.equal(bien.codigo, "guardado", bien.texto);
        assert.ok(readFileSync(await descarga).equals(readFileSync(paquete.archivo)));
        const rangos = await fixture.rangos(paquete.id);
        assert.equal(rangos.length, 2, rangos.join());
        assert.match(rangos[0], /^bytes=0-\d+$/);
        const desde = Number(/^bytes=(\d+)-\d+$/.exec(rangos[1])?.[1]);
        assert.ok(desde > 0 && desde <= MiB, rangos[1]);
        assert.equal((await fixture.fila(paquete.id)).descargas_actuales, 1);
      } finally {
        await p.cerrar();
      }
    });

    test("a download that keeps breaking resumes after a reload, with one claim", async () => {
      const paquete = paquetes.corte_recarga;
      const p = await nuevaPagina(navegador);
      try {
        // The first attempt and its three retries break.
        await fixture.cortar(MiB, 4);
        const caida = await abrirPaquete(p.pagina, fixture.pagina, paquete);
        assert.equal(caida.codigo, "red", caida.texto);
        // The worker may still be writing the last bytes it received when the message shows:
        // read the staged size once it has stopped changing.
        let staged = -1;
        for (let anterior = -2; staged !== anterior; ) {
          anterior = staged;
          await new Promise((r) => setTimeout(r, 200));
          staged = (await contenidoOpfs(p.pagina)).paquetes[`${paquete.id}.vqn`];
        }
        assert.ok(staged > 0 && staged <= 4 * MiB, `staged ${staged}`);
        await p.pagina.reload({ waitUntil: "load" });
        const descarga = p.descarga();
        const bien = await abrirPaquete(p.pagina, fixture.pagina, paquete);
        assert.equal(bien.codigo, "guardado", bien.texto);
        assert.ok(readFileSync(await descarga).equals(readFileSync(paquete.archivo)));
        const rangos = await fixture.rangos(paquete.id);
        assert.equal(rangos.length, 5, rangos.join());
        assert.match(rangos.at(-1), new RegExp(`^bytes=${staged}-\\d+$`));
        assert.equal((await fixture.fila(paquete.id)).descargas_actuales, 1);
      } finally {
        await p.cerrar();
      }
    });

    describe("one byte changed in the stored package: refused, and no file anywhere", () => {
      for (const region of REGIONES) {
        test(region, async () => {
          const paquete = paquetes[`dañado_${region}`];
          voltear(paquete.objeto, posicion(region, paquete.bytes));
          const p = await nuevaPagina(navegador, { trozo: TROZO });
          try {
            const m = await abrirPaquete(p.pagina, fixture.pagina, paquete);
            assert.equal(m.codigo, "llave_incorrecta", m.texto);
            const quedan = deEste(paquete, await contenidoOpfs(p.pagina));
            assert.ok(!quedan.includes(`${paquete.id}.claro`), quedan.join());
            assert.deepEqual(readdirSync(p.carpeta), [], "nothing downloaded");
          } finally {
            await p.cerrar();
          }
        });
      }
      test("through the save dialog", async () => {
        const paquete = paquetes.dañado_dialogo;
        voltear(paquete.objeto, posicion("ultimo_trozo", paquete.bytes));
        const p = await nuevaPagina(navegador, { dialogo: true, trozo: TROZO });
        try {
          const m = await abrirPaquete(p.pagina, fixture.pagina, { ...paquete, nombre: "x.bin" });
          assert.equal(m.codigo, "llave_incorrecta", m.texto);
          assert.equal((await contenidoOpfs(p.pagina)).raiz["guardado-x.bin"] || 0, 0, "no bytes landed");
        } finally {
          await p.cerrar();
        }
      });
    });
  });
}

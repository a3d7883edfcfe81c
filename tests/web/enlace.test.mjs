// The receiving page opened from the sender's link, in a real browser against the local
// backend: the fragment fills the page and leaves the address and the history, the preview
// shows what the server's look-up says without spending the download, the file arrives under
// its own name, and the page's hardening (its policy header, the key field) holds.

import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  NAVEGADORES, descargasTerminadas, iniciarFixture, lanzarNavegador, nuevaPagina, paquetesDe,
} from "./soporte.mjs";

// Each browser opens packages of its own (a package opens once).
const PEDIDOS = [
  "completo:3000", "sin_llave:1500", "pegado:10", "mal:700", "caducado:100:caducado", "agotado:50",
  "viejo:10", "ancho:10",
];
let fixture;
let claveProyecto; // the public client key, as the page's config.js has it

before(async () => {
  fixture = await iniciarFixture(NAVEGADORES.flatMap((t) => PEDIDOS.map((p) => `${t}_${p}`)));
  const config = await (await fetch(`${fixture.pagina}config.js`)).text();
  claveProyecto = JSON.parse(config.match(/SUPABASE_KEY = (".*");/)[1]);
});

after(async () => {
  await fixture?.stop();
});

// Every character outside A-Z a-z 0-9 - . _ ~ percent-encoded, as the sender's links are.
const codificar = (texto) =>
  Array.from(new TextEncoder().encode(texto), (b) => {
    const c = String.fromCharCode(b);
    return /[A-Za-z0-9\-._~]/.test(c) ? c : `%${b.toString(16).toUpperCase().padStart(2, "0")}`;
  }).join("");

function enlace({ id, llave }, nombre, conLlave = true) {
  return `${fixture.pagina}#id=${id}${conLlave ? `&llave=${llave}` : ""}&nombre=${codificar(nombre)}`;
}

async function rpc(funcion, id) {
  const r = await fetch(`${fixture.url}/rest/v1/rpc/${funcion}`, {
    method: "POST",
    headers: { apikey: claveProyecto, Authorization: `Bearer ${claveProyecto}`, "Content-Type": "application/json" },
    body: JSON.stringify({ p_id: id }),
  });
  assert.equal(r.status, 200);
  return r.json();
}

// A fresh page that records the backend calls it makes; `abrir(direccion)` loads the page anew
// (never as a jump within the same document) and waits for its script.
async function pagina(navegador) {
  const p = await nuevaPagina(navegador);
  const llamadas = [];
  p.pagina.on("request", (req) => {
    const m = req.url().match(/\/rest\/v1\/rpc\/([a-z_]+)/);
    if (m) llamadas.push(m[1]);
  });
  p.llamadas = llamadas;
  p.abrir = async (direccion) => {
    await p.pagina.goto("about:blank");
    await p.pagina.goto(direccion, { waitUntil: "load" });
    await p.pagina.waitForFunction(() => document.documentElement.dataset.listo === "1");
  };
  return p;
}

const campos = (pagina) =>
  pagina.evaluate(() => ({
    id: document.getElementById("id_paquete").value,
    llave: document.getElementById("llave").value,
    nombre: document.getElementById("nombre_archivo").value,
    direccion: location.href,
    fragmento: location.hash,
    enfocado: document.activeElement && document.activeElement.id,
  }));

// The preview once it has an answer: its state, its text and whether the button is on.
async function vistaPrevia(pagina) {
  await pagina.waitForFunction(() => {
    const z = document.getElementById("vista_previa");
    return !z.hidden && z.dataset.estado && z.dataset.estado !== "cargando";
  }, { timeout: 30000, polling: 50 });
  return pagina.evaluate(() => {
    const z = document.getElementById("vista_previa");
    return { estado: z.dataset.estado, texto: z.textContent, boton: !document.getElementById("abrir").disabled };
  });
}

// The path of the file saved under `nombre` in the page's download folder, once no download is
// in progress there. (A browser may show a temporary name for a moment before the final one.)
async function descargaLlamada(p, nombre, timeout = 120000) {
  const ruta = path.join(p.carpeta, nombre);
  const limite = Date.now() + timeout;
  while (!(descargasTerminadas(p.carpeta).includes(nombre) && existsSync(ruta) && statSync(ruta).isFile())) {
    if (Date.now() > limite) throw new Error(`no download named ${nombre}: ${descargasTerminadas(p.carpeta).join()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return ruta;
}

async function pulsarYEsperar(pagina) {
  await pagina.click("#abrir");
  await pagina.waitForFunction(
    () => !document.getElementById("mensaje").hidden && !document.getElementById("abrir").disabled,
    { timeout: 120000, polling: 50 },
  );
  return pagina.$eval("#mensaje", (e) => ({ codigo: e.dataset.codigo, texto: e.textContent, rol: e.getAttribute("role") }));
}

// "caduca el 18/12/2026 a las 15:25" for `iso` in time zone `zona`.
function caducidadEn(iso, zona) {
  const partes = Object.fromEntries(new Intl.DateTimeFormat("en-GB", {
    timeZone: zona, year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23",
  }).formatToParts(new Date(iso)).map((p) => [p.type, p.value]));
  return `caduca el ${partes.day}/${partes.month}/${partes.year} a las ${partes.hour}:${partes.minute}`;
}

// The page's local time is put in a zone far from UTC where the browser lets a test do so.
async function zonaHoraria(pagina) {
  const zona = "America/Bogota";
  try {
    await pagina.emulateTimezone(zona);
    return zona;
  } catch {
    return Intl.DateTimeFormat().resolvedOptions().timeZone;
  }
}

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

    describe("the full link", () => {
      test("fills the page, leaves the address and the history, previews, and opens under its name", async () => {
        const paquete = paquetes.completo;
        const nombre = "Informe ñ +1 (versión final).pdf";
        const p = await pagina(navegador);
        try {
          const zona = await zonaHoraria(p.pagina);
          await p.abrir(enlace(paquete, nombre));
          const c = await campos(p.pagina);
          assert.equal(c.id, paquete.id);
          assert.equal(c.llave, paquete.llave);
          assert.equal(c.nombre, nombre);
          assert.equal(c.fragmento, "");
          assert.equal(c.direccion, fixture.pagina);
          assert.equal(c.enfocado, "abrir");

          const vista = await vistaPrevia(p.pagina);
          const fila = await rpc("consultar_paquete", paquete.id);
          assert.equal(vista.estado, "disponible", vista.texto);
          assert.match(vista.texto, /Archivo de 2,9 KB/);
          assert.ok(vista.texto.includes(caducidadEn(fila.expira_en, zona)), `${vista.texto} / ${zona}`);
          assert.match(vista.texto, /1 descarga restante/);
          assert.match(vista.texto, /se gasta una descarga: es la única/);
          assert.deepEqual(p.llamadas, ["consultar_paquete"], "nothing claimed before the button");
          assert.equal(fila.descargas_restantes, 1);

          // The history entry holds the address without the fragment: step forward to another
          // entry and back to it.
          const atras = await p.pagina.evaluate(() => new Promise((r) => {
            history.pushState(null, "", "?despues");
            addEventListener("popstate", () => r(location.href), { once: true });
            history.back();
          }));
          assert.equal(atras, fixture.pagina);

          const m = await pulsarYEsperar(p.pagina);
          assert.equal(m.codigo, "guardado", m.texto);
          assert.equal(m.rol, "status");
          const ruta = await descargaLlamada(p, nombre);
          assert.ok(readFileSync(ruta).equals(readFileSync(paquete.archivo)), "contents differ");
          assert.equal((await campos(p.pagina)).llave, "", "the key stays in its field after the opening");
          assert.equal(await p.pagina.$eval("#llave", (e) => e.type), "password");
          assert.ok(await p.pagina.$eval("#vista_previa", (e) => e.hidden), "the preview spoke of the package before");
        } finally {
          await p.cerrar();
        }
      });

      test("a link pasted into the open page is read as well and leaves the address", async () => {
        const paquete = paquetes.pegado;
        const p = await pagina(navegador);
        try {
          await p.abrir(fixture.pagina);
          await p.pagina.evaluate((h) => { location.hash = h; }, `id=${paquete.id}&llave=${paquete.llave}`);
          await p.pagina.waitForFunction((id) => document.getElementById("id_paquete").value === id, {}, paquete.id);
          const c = await campos(p.pagina);
          assert.equal(c.llave, paquete.llave);
          assert.equal(c.fragmento, "");
          assert.equal((await vistaPrevia(p.pagina)).estado, "disponible");
        } finally {
          await p.cerrar();
        }
      });
    });

    test("the link without key: the preview spends nothing, however often the page is loaded", async () => {
      const paquete = paquetes.sin_llave;
      const p = await pagina(navegador);
      try {
        for (let i = 0; i < 3; i++) {
          await p.abrir(enlace(paquete, "datos.csv", false));
          const c = await campos(p.pagina);
          assert.equal(c.id, paquete.id);
          assert.equal(c.llave, "");
          assert.equal(c.nombre, "datos.csv");
          assert.equal(c.enfocado, "llave", "the key is what is left to type");
          const vista = await vistaPrevia(p.pagina);
          assert.equal(vista.estado, "disponible");
          assert.match(vista.texto, /1 descarga restante/);
        }
        assert.ok(p.llamadas.every((f) => f === "consultar_paquete"), p.llamadas.join());
        assert.equal((await rpc("consultar_paquete", paquete.id)).descargas_restantes, 1);

        // The one download is still there: the typed key opens the file.
        await p.pagina.type("#llave", paquete.llave);
        const m = await pulsarYEsperar(p.pagina);
        assert.equal(m.codigo, "guardado", m.texto);
        await descargaLlamada(p, "datos.csv");
        assert.equal((await rpc("consultar_paquete", paquete.id)).descargas_restantes, 0);
      } finally {
        await p.cerrar();
      }
    });

    test("a wrong key is announced as an alert; after a reload the staged package still opens", async () => {
      const paquete = paquetes.mal;
      const p = await pagina(navegador);
      try {
        const otra = paquete.llave.slice(0, -1) + (paquete.llave.endsWith("A") ? "B" : "A");
        await p.abrir(`${fixture.pagina}#id=${paquete.id}&llave=${otra}`);
        const m = await pulsarYEsperar(p.pagina);
        assert.equal(m.codigo, "llave_incorrecta");
        assert.equal(m.rol, "alert");
        assert.ok(await p.pagina.$eval("#progreso", (e) => e.hidden));
        assert.equal((await campos(p.pagina)).llave, otra, "a refused key stays to be corrected");

        // The server has no download left, but this browser holds the package: the preview
        // says so and leaves the button on.
        await p.abrir(`${fixture.pagina}#id=${paquete.id}`);
        const vista = await vistaPrevia(p.pagina);
        assert.equal(vista.estado, "copia_local", vista.texto);
        assert.equal(vista.boton, true);
        await p.pagina.type("#llave", paquete.llave);
        const descarga = p.descarga();
        const bien = await pulsarYEsperar(p.pagina);
        assert.equal(bien.codigo, "guardado", bien.texto);
        assert.ok(readFileSync(await descarga).equals(readFileSync(paquete.archivo)));
      } finally {
        await p.cerrar();
      }
    });

    describe("packages that cannot be opened say why, and switch the button off", () => {
      const casos = [
        ["caducado", () => paquetes.caducado.id, /ha caducado/],
        ["agotado", () => paquetes.agotado.id, /límite de descargas/],
        ["no_encontrado", () => "0f0f0f0f-1111-4222-8333-444455556666", /No existe ningún paquete/],
      ];
      before(async () => {
        assert.equal((await rpc("reclamar_paquete", paquetes.agotado.id)).permitido, true);
      });
      for (const [estado, id, texto] of casos) {
        test(estado, async () => {
          const p = await pagina(navegador);
          try {
            await p.abrir(fixture.pagina);
            await p.pagina.type("#id_paquete", id());
            const vista = await vistaPrevia(p.pagina);
            assert.equal(vista.estado, estado);
            assert.match(vista.texto, texto);
            assert.equal(vista.boton, false);
            // Another ID gives the button back.
            await p.pagina.type("#id_paquete", "x");
            await p.pagina.waitForFunction(() => !document.getElementById("abrir").disabled, { timeout: 5000 });
            assert.ok(await p.pagina.$eval("#vista_previa", (e) => e.hidden));
          } finally {
            await p.cerrar();
          }
        });
      }

      test("revocado (the state as the server would hold it)", async () => {
        const p = await pagina(navegador);
        try {
          await p.pagina.setRequestInterception(true);
          p.pagina.on("request", (req) => {
            if (!req.url().endsWith("/rpc/consultar_paquete")) return req.continue();
            req.respond({
              status: 200,
              contentType: "application/json",
              headers: { "Access-Control-Allow-Origin": "*" },
              body: JSON.stringify({ encontrado: true, estado: "revocado", tamano_bytes: 128,
                expira_en: "2999-01-01T00:00:00+00:00", descargas_restantes: 1 }),
            });
          });
          await p.abrir(`${fixture.pagina}#id=${paquetes.viejo.id}`);
          const vista = await vistaPrevia(p.pagina);
          assert.equal(vista.estado, "revocado");
          assert.match(vista.texto, /El remitente retiró este paquete\./);
          assert.equal(vista.boton, false);
        } finally {
          await p.cerrar();
        }
      });
    });

    test("a slow answer for an ID the field no longer holds does not overwrite the newer one", async () => {
      const viejo = paquetes.viejo;
      const p = await pagina(navegador);
      try {
        await p.pagina.setRequestInterception(true);
        let soltar;
        const retenida = new Promise((r) => { soltar = r; });
        let terminada;
        const viejaTerminada = new Promise((r) => { terminada = r; });
        // The first look-up the page makes is the old ID's.
        let vieja = null;
        const esVieja = (req) => req === vieja;
        p.pagina.on("requestfinished", (req) => esVieja(req) && terminada());
        p.pagina.on("requestfailed", (req) => esVieja(req) && terminada());
        p.pagina.on("request", async (req) => {
          if (!vieja && req.url().endsWith("/rpc/consultar_paquete")) {
            vieja = req;
            await retenida;
          }
          req.continue().catch(() => {}); // an aborted look-up has nothing left to continue
        });
        await p.abrir(`${fixture.pagina}#id=${viejo.id}`);
        await p.pagina.waitForFunction(() => document.getElementById("vista_previa").dataset.estado === "cargando");
        // Typed over: the newest ID is the caducado package.
        await p.pagina.$eval("#id_paquete", (e) => { e.value = ""; });
        await p.pagina.type("#id_paquete", paquetes.caducado.id);
        assert.equal((await vistaPrevia(p.pagina)).estado, "caducado");
        soltar();
        await viejaTerminada;
        // Whatever the old answer did has run by the next frame; it would say "disponible" and
        // switch the button on again.
        await p.pagina.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const vista = await vistaPrevia(p.pagina);
        assert.equal(vista.estado, "caducado");
        assert.equal(vista.boton, false);
      } finally {
        await p.cerrar();
      }
    });

    test("a damaged link fills nothing it cannot trust, says so, and leaves the address", async () => {
      const paquete = paquetes.ancho;
      const casos = [
        // [fragment, ID kept, key kept, name kept]
        ["id=no-es-un-id&llave=AbCdEfGh12345678", "", "", ""],
        [`id=${paquete.id}&llave=corta&nombre=a.txt`, paquete.id, "", "a.txt"],
        [`id=${paquete.id}&llave=${paquete.llave}&nombre=%E0%A4`, paquete.id, paquete.llave, ""],
        [`id=${paquete.id}&nombre=${"x".repeat(300)}`, paquete.id, "", ""],
        [`${"a".repeat(5000)}`, "", "", ""],
      ];
      const p = await pagina(navegador);
      try {
        for (const [fragmento, id, llave, nombre] of casos) {
          await p.abrir(`${fixture.pagina}#${fragmento}`);
          const c = await campos(p.pagina);
          assert.deepEqual([c.id, c.llave, c.nombre], [id, llave, nombre], fragmento.slice(0, 80));
          assert.equal(c.fragmento, "", fragmento.slice(0, 80));
          const vista = await vistaPrevia(p.pagina);
          assert.match(vista.texto, /El enlace está incompleto o dañado/, fragmento.slice(0, 80));
        }
        // A name that would hide its real extension loses the reordering character, and folders.
        await p.abrir(`${fixture.pagina}#id=${paquete.id}&nombre=${codificar("../fact\u202Efdp.exe")}`);
        assert.equal((await campos(p.pagina)).nombre, "_fact" + "fdp.exe");
      } finally {
        await p.cerrar();
      }
    });

    describe("hardening", () => {
      test("the page comes with a policy that keeps its connections to this backend", async () => {
        const r = await fetch(fixture.pagina);
        const politica = r.headers.get("content-security-policy");
        assert.ok(politica, "no Content-Security-Policy header");
        const directivas = Object.fromEntries(politica.split(";").map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
        assert.deepEqual(directivas["connect-src"], [new URL(fixture.url).origin]);
        assert.deepEqual(directivas["default-src"], ["'none'"]);
        assert.deepEqual(directivas["frame-ancestors"], ["'none'"]);
        assert.deepEqual(directivas["form-action"], ["'none'"]);
        for (const archivo of ["app.js", "config.js", "estilos.css"]) {
          const h = (await fetch(fixture.pagina + archivo)).headers.get("content-security-policy");
          assert.equal(h, politica, archivo);
        }

        // Another origin on this machine: the page's fetch never reaches it.
        let recibidas = 0;
        const otro = http.createServer((req, res) => { recibidas += 1; res.end("{}"); });
        await new Promise((r) => otro.listen(0, "127.0.0.1", r));
        const p = await pagina(navegador);
        try {
          await p.abrir(fixture.pagina);
          const destino = `http://127.0.0.1:${otro.address().port}/fuga`;
          const resultado = await p.pagina.evaluate(async (url) => {
            const violaciones = [];
            document.addEventListener("securitypolicyviolation", (e) => violaciones.push(e.effectiveDirective));
            let error = null;
            try {
              await fetch(url, { method: "POST", body: "llave" });
            } catch (e) {
              error = e.name;
            }
            await new Promise((r) => setTimeout(r, 100));
            return { error, violaciones };
          }, destino);
          assert.equal(resultado.error, "TypeError");
          // Refused by the header's policy and by the page's own <meta> one.
          assert.ok(resultado.violaciones.length > 0);
          assert.ok(resultado.violaciones.every((d) => d === "connect-src"), resultado.violaciones.join());
          assert.equal(recibidas, 0);
        } finally {
          await p.cerrar();
          await new Promise((r) => otro.close(r));
        }
      });

      test("no field has a name, so a form sent without the script carries no key", async () => {
        const p = await pagina(navegador);
        try {
          await p.abrir(fixture.pagina);
          const f = await p.pagina.evaluate(() => ({
            conNombre: [...document.querySelectorAll("[name]")].filter((e) => e.closest("form")).map((e) => e.id),
            autocompletar: document.getElementById("formulario").getAttribute("autocomplete"),
            llave: document.getElementById("llave").getAttribute("autocomplete"),
            datos: [...new FormData(document.getElementById("formulario")).keys()],
          }));
          assert.deepEqual(f.conNombre, []);
          assert.deepEqual(f.datos, []);
          assert.equal(f.autocompletar, "off");
          assert.equal(f.llave, "off");
        } finally {
          await p.cerrar();
        }
      });

      test("a phone's width: nothing wider than the screen", async () => {
        const paquete = paquetes.ancho;
        const p = await pagina(navegador);
        try {
          await p.pagina.setViewport({ width: 360, height: 740 });
          await p.abrir(enlace(paquete, "un nombre de archivo bastante largo para un teléfono.docx"));
          await vistaPrevia(p.pagina);
          const medidas = await p.pagina.evaluate(() => {
            const id = document.getElementById("id_paquete");
            return {
              pagina: document.documentElement.scrollWidth,
              // The whole ID is visible in its field, with no scrolling inside it.
              idCabe: id.scrollWidth <= id.clientWidth,
              boton: document.getElementById("abrir").getBoundingClientRect().right,
            };
          });
          assert.ok(medidas.pagina <= 360, `page is ${medidas.pagina} px wide`);
          assert.ok(medidas.boton <= 360);
          assert.ok(medidas.idCabe, "the ID does not fit its field");
        } finally {
          await p.cerrar();
        }
      });
    });
  });
}

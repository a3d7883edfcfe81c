// Shared by the browser tests and the benchmark: the C++ helper that sends packages to a local
// backend, headless Chromium or Firefox ESR (both through puppeteer-core; Firefox over WebDriver
// BiDi) with downloads saved into a folder of their own, and opening a package through the page
// the way a recipient does.

import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import puppeteer from "puppeteer-core";

export const CHROMIUM = process.env.VELQUIN_CHROMIUM || "/usr/bin/chromium";
export const FIREFOX = process.env.VELQUIN_FIREFOX || "/usr/lib/firefox-esr/firefox-esr";

// The browsers the tests run in: VELQUIN_BROWSERS=chromium,firefox (the default) or one of them.
export const NAVEGADORES = (process.env.VELQUIN_BROWSERS || "chromium,firefox")
  .split(",").map((s) => s.trim()).filter(Boolean);

// Each browser opens packages of its own, sent as `${tipo}_NAME`: the fixture's packages of
// browser `tipo`, under their plain names.
export function paquetesDe(paquetes, tipo) {
  const propios = {};
  for (const [nombre, p] of Object.entries(paquetes)) {
    if (nombre.startsWith(`${tipo}_`)) propios[nombre.slice(tipo.length + 1)] = p;
  }
  return propios;
}

// Starts velquin_web_fixture with NAME:BYTES[:caducado] requests; resolves with what it
// printed ({ url, pagina, paquetes }), its commands (fila, rangos, cortar: see the program) and
// a stop() that ends it.
export function iniciarFixture(pedidos, { ejecutable = process.env.VELQUIN_WEB_FIXTURE } = {}) {
  if (!ejecutable) throw new Error("VELQUIN_WEB_FIXTURE must name the velquin_web_fixture program");
  const hijo = spawn(ejecutable, pedidos, { stdio: ["pipe", "pipe", "inherit"] });
  const terminado = new Promise((resolver) => hijo.once("exit", resolver));
  const respuestas = [];
  const listo = new Promise((resolver, rechazar) => {
    const lineas = readline.createInterface({ input: hijo.stdout });
    lineas.on("line", (linea) => {
      if (linea.startsWith("VELQUIN_WEB_FIXTURE ")) resolver(JSON.parse(linea.slice(20)));
      else respuestas.shift()?.(linea);
    });
    hijo.once("exit", (codigo) => rechazar(new Error(`velquin_web_fixture ended (${codigo})`)));
  });
  // One command, one answer line; the fixture answers in order.
  const orden = (linea) => new Promise((resolver) => {
    respuestas.push(resolver);
    hijo.stdin.write(`${linea}\n`);
  });
  const json = async (linea, prefijo) => {
    const r = await orden(linea);
    if (!r.startsWith(prefijo)) throw new Error(`fixture: ${r}`);
    return JSON.parse(r.slice(prefijo.length));
  };
  return listo.then((info) => ({
    ...info,
    pid: hijo.pid,
    // The package's metadata row, as the backend holds it.
    fila: (id) => json(`fila ${id}`, "FILA "),
    // The Range header of every read of the package's object ("" when none), oldest first.
    rangos: (id) => json(`rangos ${id}`, "RANGOS "),
    // The next `veces` downloads break after this many bytes each.
    cortar: async (bytes, veces = 1) => { await orden(`cortar ${bytes} ${veces}`); },
    async stop() {
      hijo.stdin.end();
      await terminado;
    },
  }));
}

// A freshly started headless browser ("chromium" or "firefox") whose downloads land in a fresh
// folder without a prompt. The returned browser carries `tipo` and `carpetaDescargas`; close()
// also removes the folder and the profile. `red: false` leaves the driver's network events off:
// no request events or interception then, but also none of what the driver keeps to report
// them (Firefox's remote agent, watching the network, keeps a copy of every response body in
// its parent process: +1 GiB for a 1 GiB download), which is what a benchmark of memory needs.
export async function lanzarNavegador(tipo = "chromium", { red = true } = {}) {
  const carpeta = mkdtempSync(path.join(tmpdir(), "velquin-descargas-"));
  let navegador;
  if (tipo === "firefox") {
    navegador = await puppeteer.launch({
      browser: "firefox",
      executablePath: FIREFOX,
      networkEnabled: red,
      headless: true,
      extraPrefsFirefox: {
        "browser.download.folderList": 2,
        "browser.download.dir": carpeta,
        "browser.download.useDownloadDir": true,
        "browser.download.always_ask_before_handling_new_types": false,
        "browser.download.manager.showWhenStarting": false,
        "browser.download.start_downloads_in_tmp_dir": false,
        "browser.helperApps.neverAsk.saveToDisk": "application/octet-stream",
        "browser.download.alwaysOpenPanel": false,
        "pdfjs.disabled": true,
      },
    });
  } else if (tipo === "chromium") {
    const args = ["--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check"];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    navegador = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args, networkEnabled: red });
    const cdp = await navegador.target().createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: carpeta });
  } else {
    throw new Error(`unknown browser ${tipo}`);
  }
  navegador.tipo = tipo;
  navegador.carpetaDescargas = carpeta;
  const cerrar = navegador.close.bind(navegador);
  navegador.close = async () => {
    try {
      await cerrar();
    } finally {
      rmSync(carpeta, { recursive: true, force: true });
    }
  };
  return navegador;
}

const enCurso = (nombre) => nombre.endsWith(".part") || nombre.endsWith(".crdownload");

// The finished downloads in a folder: names without a partial file in progress beside them.
export function descargasTerminadas(carpeta) {
  if (!existsSync(carpeta)) return [];
  const nombres = readdirSync(carpeta);
  if (nombres.some(enCurso)) return [];
  return nombres;
}

async function esperar(condicion, { timeout = 300000, cada = 50, que = "condition" } = {}) {
  const limite = Date.now() + timeout;
  for (;;) {
    const v = await condicion();
    if (v) return v;
    if (Date.now() > limite) throw new Error(`timed out waiting for ${que}`);
    await new Promise((r) => setTimeout(r, cada));
  }
}

// A page in a browser from lanzarNavegador(). Without `dialogo` the save dialog is taken away
// (the plain-download path); with it, the dialog is stood in for by a file of the
// origin-private file system named "guardado-NAME" (what a user picking NAME would get).
// `trozo`, `ghash`, `tramo` and `enVuelo` set the page's piece size, GHASH way, bytes per request
// of a download and pieces under way; `soltar` (true or false) whether the worker gives buffers
// back early, `modoDialogo` ("flujo" or "copia") how it writes the save dialog's file; `sinOpfs` takes the origin-private
// file system away, as Firefox's private windows have none. descarga() resolves with the
// path of the next file the browser finishes saving into its folder; the folder is emptied
// first.
export async function nuevaPagina(navegador, {
  dialogo = false, trozo, ghash, tramo, enVuelo, soltar, lote, modoDialogo, reunir, sinOpfs = false,
} = {}) {
  const carpeta = navegador.carpetaDescargas;
  for (const n of readdirSync(carpeta)) rmSync(path.join(carpeta, n), { recursive: true, force: true });
  const pagina = await navegador.newPage();
  await pagina.evaluateOnNewDocument((dialogo, trozo, ghash, tramo, enVuelo, soltar, lote, modoDialogo,
    reunir, sinOpfs) => {
    if (reunir) globalThis.VELQUIN_REUNIR = reunir;
    if (lote) globalThis.VELQUIN_LOTE = lote;
    if (modoDialogo) globalThis.VELQUIN_DIALOGO = modoDialogo;
    if (sinOpfs) delete StorageManager.prototype.getDirectory;
    if (enVuelo) globalThis.VELQUIN_EN_VUELO = enVuelo;
    if (typeof soltar === "boolean") globalThis.VELQUIN_SOLTAR = soltar;
    if (trozo) globalThis.VELQUIN_TROZO = trozo;
    if (tramo) globalThis.VELQUIN_TRAMO = tramo;
    if (ghash) globalThis.VELQUIN_GHASH = ghash;
    if (!dialogo) {
      delete window.showSaveFilePicker;
      return;
    }
    window.showSaveFilePicker = async ({ suggestedName }) => {
      const raiz = await navigator.storage.getDirectory();
      return raiz.getFileHandle(`guardado-${suggestedName}`, { create: true });
    };
  }, dialogo, trozo || 0, ghash || "", tramo || 0, enVuelo || 0, soltar ?? null, lote || 0,
    modoDialogo || "", reunir || 0, sinOpfs);
  return {
    pagina,
    carpeta,
    descarga: () => {
      const antes = new Set(readdirSync(carpeta));
      // Firefox creates the final name empty when the download starts, beside its .part file,
      // and may briefly hold the bytes under a random name before renaming it: a download is
      // finished once no partial file is left and the folder (names and sizes) has stayed the
      // same over a few polls.
      let visto = "";
      let iguales = 0;
      const espera = esperar(() => {
        const nuevo = descargasTerminadas(carpeta).find((n) => !antes.has(n));
        if (!nuevo) {
          iguales = 0;
          return null;
        }
        const ruta = path.join(carpeta, nuevo);
        let estado;
        try {
          const nombres = readdirSync(carpeta).sort();
          estado = nombres.map((n) => `${n}:${statSync(path.join(carpeta, n)).size}`).join("/");
          if (!statSync(ruta).isFile()) return null;
        } catch {
          iguales = 0;
          return null; // renamed meanwhile
        }
        iguales = estado === visto ? iguales + 1 : 0;
        visto = estado;
        return iguales >= 4 ? ruta : null;
      }, { que: "a finished download" });
      espera.catch(() => {}); // a failed wait fails whoever awaits it, not the process
      return espera;
    },
    async cerrar() {
      await pagina.close();
      for (const n of readdirSync(carpeta)) rmSync(path.join(carpeta, n), { recursive: true, force: true });
    },
  };
}

// Fills in the form as a user would before pressing the button.
export async function rellenarFormulario(pagina, { id, llave, nombre = "" }) {
  await pagina.$eval("#id_paquete", (e, v) => { e.value = v; }, id);
  await pagina.$eval("#llave", (e, v) => { e.value = v; }, llave);
  await pagina.$eval("#nombre_archivo", (e, v) => { e.value = v; }, nombre);
}

// Fills in the form and presses the button; resolves with the message shown at the end.
export async function abrirPaquete(pagina, direccion, datos, { recargar = true } = {}) {
  if (recargar) {
    await pagina.goto(direccion, { waitUntil: "load" });
    await pagina.waitForFunction(() => document.documentElement.dataset.listo === "1", { polling: 50 });
  }
  await rellenarFormulario(pagina, datos);
  await pagina.click("#abrir");
  await pagina.waitForFunction(
    () => !document.getElementById("mensaje").hidden && !document.getElementById("abrir").disabled,
    { timeout: 300000, polling: 50 },
  );
  return pagina.$eval("#mensaje", (e) => ({ codigo: e.dataset.codigo, texto: e.textContent }));
}

// What the page's origin keeps in its private file system: { raiz: {name: size}, paquetes:
// {name: size} } (paquetes: the page's staging folder).
export async function contenidoOpfs(pagina) {
  return pagina.evaluate(async () => {
    const listar = async (dir) => {
      const r = {};
      for await (const [n, h] of dir.entries()) r[n] = h.kind === "file" ? (await h.getFile()).size : -1;
      return r;
    };
    const raiz = await navigator.storage.getDirectory();
    let paquetes = {};
    try {
      paquetes = await listar(await raiz.getDirectoryHandle("velquin-paquetes"));
    } catch { /* none yet */ }
    const r = await listar(raiz);
    delete r["velquin-paquetes"];
    return { raiz: r, paquetes };
  });
}

// The SHA-256 (hex) of a file at the root of the page's private file system, or null.
export async function resumenOpfs(pagina, nombre) {
  return pagina.evaluate(async (nombre) => {
    try {
      const raiz = await navigator.storage.getDirectory();
      const f = await (await raiz.getFileHandle(nombre)).getFile();
      const d = new Uint8Array(await crypto.subtle.digest("SHA-256", await f.arrayBuffer()));
      return Array.from(d, (b) => b.toString(16).padStart(2, "0")).join("");
    } catch {
      return null;
    }
  }, nombre);
}

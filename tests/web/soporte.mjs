// Shared by the browser test and the benchmark: the C++ helper that sends packages to a local
// backend, headless Chromium with downloads caught through DevTools, and opening a package
// through the page the way a recipient does.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import puppeteer from "puppeteer-core";

export const CHROMIUM = process.env.VELQUIN_CHROMIUM || "/usr/bin/chromium";

// Starts velquin_web_fixture with NAME:BYTES[:caducado] requests; resolves with what it
// printed ({ url, pagina, paquetes }) and a stop() that ends it.
export function iniciarFixture(pedidos, { ejecutable = process.env.VELQUIN_WEB_FIXTURE } = {}) {
  if (!ejecutable) throw new Error("VELQUIN_WEB_FIXTURE must name the velquin_web_fixture program");
  const hijo = spawn(ejecutable, pedidos, { stdio: ["pipe", "pipe", "inherit"] });
  const terminado = new Promise((resolver) => hijo.once("exit", resolver));
  const listo = new Promise((resolver, rechazar) => {
    const lineas = readline.createInterface({ input: hijo.stdout });
    lineas.on("line", (linea) => {
      if (linea.startsWith("VELQUIN_WEB_FIXTURE ")) resolver(JSON.parse(linea.slice(20)));
    });
    hijo.once("exit", (codigo) => rechazar(new Error(`velquin_web_fixture ended (${codigo})`)));
  });
  return listo.then((info) => ({
    ...info,
    pid: hijo.pid,
    async stop() {
      hijo.stdin.end();
      await terminado;
    },
  }));
}

export async function lanzarNavegador() {
  const args = ["--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: CHROMIUM, headless: true, args });
}

// A page with the save dialog taken away (the plain-download path) and downloads saved into a
// fresh folder. descarga() resolves with the saved file's path once Chromium has finished it.
export async function nuevaPagina(navegador) {
  const carpeta = mkdtempSync(path.join(tmpdir(), "velquin-descargas-"));
  const cdp = await navegador.target().createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", {
    behavior: "allow",
    downloadPath: carpeta,
    eventsEnabled: true,
  });
  const nombres = new Map();
  const esperas = [];
  cdp.on("Browser.downloadWillBegin", (e) => nombres.set(e.guid, e.suggestedFilename));
  cdp.on("Browser.downloadProgress", (e) => {
    if (e.state !== "completed" && e.state !== "canceled") return;
    const espera = esperas.shift();
    if (!espera) return;
    if (e.state === "canceled") espera.rechazar(new Error("download canceled"));
    else espera.resolver(path.join(carpeta, nombres.get(e.guid)));
  });
  const pagina = await navegador.newPage();
  await pagina.evaluateOnNewDocument(() => {
    delete window.showSaveFilePicker;
  });
  return {
    pagina,
    carpeta,
    descarga: () => {
      const espera = new Promise((resolver, rechazar) => esperas.push({ resolver, rechazar }));
      espera.catch(() => {}); // a cancelled download fails whoever awaits it, not the process
      return espera;
    },
    async cerrar() {
      await pagina.close();
      await cdp.detach();
      rmSync(carpeta, { recursive: true, force: true });
    },
  };
}

// Fills in the form and presses the button; resolves with the message shown at the end.
export async function abrirPaquete(pagina, direccion, { id, llave, nombre = "" }, { recargar = true } = {}) {
  if (recargar) {
    await pagina.goto(direccion, { waitUntil: "load" });
    await pagina.waitForFunction(() => document.documentElement.dataset.listo === "1");
  }
  await pagina.$eval("#id_paquete", (e, v) => { e.value = v; }, id);
  await pagina.$eval("#llave", (e, v) => { e.value = v; }, llave);
  await pagina.$eval("#nombre_archivo", (e, v) => { e.value = v; }, nombre);
  await pagina.click("#abrir");
  await pagina.waitForFunction(
    () => !document.getElementById("mensaje").hidden && !document.getElementById("abrir").disabled,
    { timeout: 300000, polling: 50 },
  );
  return pagina.$eval("#mensaje", (e) => ({ codigo: e.dataset.codigo, texto: e.textContent }));
}

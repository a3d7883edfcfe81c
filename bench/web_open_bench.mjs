// Time and peak memory of opening a package in the receiving page, in headless Chromium and
// Firefox ESR against the local backend, on both save paths (the save dialog, stood in for by a
// file of the origin's private file system, and the plain download), next to a floor: the same
// browser claiming and fetching the same object with the page's own download code and saving
// it by the same path without decrypting it (what no page can avoid; it writes through a
// writable stream on the page's thread, where the page stages through a worker's synchronous
// handle).
//
//   node bench/web_open_bench.mjs [--browsers chromium,firefox] [--paths descarga,dialogo]
//                                 [--sizes-mb 64,1024] [--runs 3] [--ghash webcrypto|js]
//                                 [--trozo-mb 8] [--tramo-mb 16] [--fixture PATH] [--procesos]
//                                 [--marcas] [--en-vuelo N] [--dialogo flujo|copia] [--lote-mb 4]
//                                 [--reunir-kb 1024] [--soltar si|no]
//
// --trozo-mb sets the page's piece of decryption, --tramo-mb the bytes asked for in one request
// (page and floor); --en-vuelo the pieces under way at once, --dialogo how the save dialog's file
// is written (default: "copia" in Chromium, "flujo" elsewhere), --lote-mb the writes of "flujo",
// --reunir-kb the writes of the staged download, --soltar whether the worker gives buffers back
// before the collector would (default: not in Chromium; see web/app.js). The browsers run without the driver's network events (see lanzarNavegador).
// Both sides are timed from one call to the browser to the end of their work: the page's form is
// filled in before its clock starts, and its button pressed and its message awaited in the page.
// Each run starts a freshly started browser for each variant (page, floor; the order alternates)
// and samples the anonymous and shared resident memory (RssAnon + RssShmem) of the browser's
// whole process tree every 20 ms from /proc; it prints every run and the medians, with the
// page's time over the floor's and the peaks above the idle browser. A plain download is
// compared byte for byte with the sent file; a save-dialog file by its size. With --procesos each
// run also prints the peak until the result is offered (the page's message, or the floor's
// last step) and after it (the browser saving the file), and the peak of each class of process.
// With --marcas each page run also prints the page's own timing marks (web/marcas.js): when each
// step happened, in ms from the button's press, and the time its worker spent waiting for the
// download, for decryption and for writes.
// Needs tests/web's npm packages (scripts/setup.sh) and a build of velquin_web_fixture.

import { createHash } from "node:crypto";
import { createReadStream, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { iniciarFixture, lanzarNavegador, nuevaPagina, rellenarFormulario } from "../tests/web/soporte.mjs";

const MiB = 1024 * 1024;
const raiz = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const opciones = {
  navegadores: ["chromium", "firefox"], caminos: ["descarga", "dialogo"], sizesMb: [64, 1024], runs: 3,
  ghash: "webcrypto", trozoMb: 0, tramoMb: 0, fixture: path.join(raiz, "build/release/tests/velquin_web_fixture"),
};
for (let i = 2; i < process.argv.length; i += 2) {
  const [k, v] = [process.argv[i], process.argv[i + 1]];
  if (k === "--sizes-mb") opciones.sizesMb = v.split(",").map(Number);
  else if (k === "--browsers") opciones.navegadores = v.split(",");
  else if (k === "--paths") opciones.caminos = v.split(",");
  else if (k === "--runs") opciones.runs = Number(v);
  else if (k === "--ghash") opciones.ghash = v;
  else if (k === "--trozo-mb") opciones.trozoMb = Number(v);
  else if (k === "--tramo-mb") opciones.tramoMb = Number(v);
  else if (k === "--fixture") opciones.fixture = v;
  else if (k === "--procesos") { opciones.procesos = true; --i; }
  else if (k === "--marcas") { opciones.marcas = true; --i; }
  else if (k === "--en-vuelo") opciones.enVuelo = Number(v);
  else if (k === "--lote-mb") opciones.loteMb = Number(v);
  else if (k === "--dialogo") opciones.modoDialogo = v;
  else if (k === "--reunir-kb") opciones.reunirKb = Number(v);
  else if (k === "--soltar") opciones.soltar = v === "si";
  else throw new Error(`unknown option ${k}`);
}

// ---- memory of a process tree, from /proc ---------------------------------------------------

function arbol(pid) {
  const hijos = new Map();
  for (const e of readdirSync("/proc")) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!hijos.has(ppid)) hijos.set(ppid, []);
      hijos.get(ppid).push(Number(e));
    } catch { /* gone */ }
  }
  const todos = [];
  const pendientes = [pid];
  while (pendientes.length) {
    const p = pendientes.pop();
    todos.push(p);
    pendientes.push(...(hijos.get(p) || []));
  }
  return todos;
}

// Anonymous plus shared resident bytes (the heaps, buffers and shared-memory pipes that would
// hold a package, without the libraries every process maps): cheap enough to read every 20 ms
// without slowing what is measured, which smaps_rollup (PSS) is not.
function residentePid(p) {
  try {
    const s = readFileSync(`/proc/${p}/status`, "utf8");
    let total = 0;
    for (const campo of ["RssAnon", "RssShmem"]) {
      const m = new RegExp(`${campo}:\\s+(\\d+) kB`).exec(s);
      if (m) total += Number(m[1]) * 1024;
    }
    return total;
  } catch {
    return 0; // gone
  }
}

function residente(pids, raiz) {
  let total = 0;
  for (const p of pids) if (claseDe(p, raiz)) total += residentePid(p);
  return total;
}

// What a process of the browser is: Chromium's --type=, the last word of a Firefox child's
// command line ("tab", "socket", "rdd", "utility", ...), "principal" for the browser itself
// (`raiz`); null for a child whose command line does not say yet (just forked).
function claseDe(p, raiz) {
  if (p === raiz) return "principal";
  try {
    const args = readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0").filter(Boolean);
    // A child forked by a zygote or fork server may have its command line as one string.
    if (args.length === 1 && args[0].includes(" -")) args.splice(0, 1, ...args[0].split(" "));
    const tipo = args.find((a) => a.startsWith("--type="));
    if (tipo) return tipo.slice(7);
    if (args.includes("-contentproc")) return args[args.length - 1];
    return /firefox|chrom/.test(args[0] || "") ? null : path.basename(args[0] || "?");
  } catch {
    return "?";
  }
}

// Samples the tree every 20 ms until the returned stop() is called; marcar() ends the first
// phase (the page's work, before the browser's download of the result). stop() gives the peak
// of the whole tree, the peak of each phase and, per class of process, its own peak.
function vigilar(pid) {
  let pids = arbol(pid);
  const clases = new Map();
  const porClase = new Map();
  const cuando = new Map(); // ms from the start to each class's peak
  const inicio = Date.now();
  let pico = 0;
  let picoFase = 0;
  let fases = [];
  let vueltas = 0;
  const muestra = () => {
    let total = 0;
    const sumas = new Map();
    for (const p of pids) {
      if (!clases.get(p)) clases.set(p, claseDe(p, pid));
      const c = clases.get(p);
      // A child forked but not yet started as its own program maps its parent's pages, copy on
      // write: counting them would count the parent twice (Firefox's parent forking showed as
      // +220 MiB for an instant).
      if (!c) continue;
      const r = residentePid(p);
      total += r;
      sumas.set(c, (sumas.get(c) || 0) + r);
    }
    for (const [c, r] of sumas) {
      if (r > (porClase.get(c) || 0)) {
        porClase.set(c, r);
        cuando.set(c, Date.now() - inicio);
      }
    }
    pico = Math.max(pico, total);
    picoFase = Math.max(picoFase, total);
  };
  muestra();
  const t = setInterval(() => {
    if (++vueltas % 10 === 0) pids = arbol(pid);
    muestra();
  }, 20);
  return {
    marcar() {
      muestra();
      fases.push(picoFase);
      picoFase = 0;
    },
    parar() {
      clearInterval(t);
      muestra();
      fases.push(picoFase);
      return { pico, fases, porClase, cuando };
    },
  };
}

// Memory of each class of process of a browser, once, for the idle figure per class.
function residentePorClase(pid) {
  const r = new Map();
  for (const p of arbol(pid)) {
    const c = claseDe(p, pid);
    if (!c) continue; // forked, not yet started: its parent's pages (see vigilar)
    r.set(c, (r.get(c) || 0) + residentePid(p));
  }
  return r;
}

async function sha256(ruta) {
  const h = createHash("sha256");
  for await (const b of createReadStream(ruta)) h.update(b);
  return h.digest("hex");
}

// The page's side: presses the button of the filled-in form and waits, in the page, for the
// message that ends the opening. One call to the browser, as the floor's, so that neither side
// is timed with the driver's round trips (a click through the driver alone is several).
async function pulsarAbrir(pagina) {
  return pagina.evaluate(() => new Promise((resolver) => {
    const mensaje = document.getElementById("mensaje");
    const boton = document.getElementById("abrir");
    const visto = new MutationObserver(() => {
      if (mensaje.hidden || boton.disabled) return;
      visto.disconnect();
      resolver({ codigo: mensaje.dataset.codigo, texto: mensaje.textContent });
    });
    visto.observe(document.body, { attributes: true, childList: true, subtree: true });
    boton.click();
  }));
}

// The floor, in the page's origin: claim, fetch the object through the page's own download
// code (servidor.js: the same ranges per request) and stream the bytes into the same kind of
// destination the page uses, without decrypting.
async function suelo(pagina, url, key, id, camino, tramo) {
  return pagina.evaluate(async (url, key, id, camino, tramo) => {
    const { descargarDesde, reclamar } = await import(new URL("./servidor.js", location.href));
    const config = { url, key };
    await reclamar(config, id);
    const nombre = `suelo-${id.slice(0, 8)}`;
    const destino = camino === "dialogo"
      ? await window.showSaveFilePicker({ suggestedName: nombre })
      : await (await navigator.storage.getDirectory()).getFileHandle(`${nombre}.tmp`, { create: true });
    const escritura = await destino.createWritable();
    await descargarDesde(config, id, 0, (bytes) => escritura.write(bytes), () => {}, tramo || undefined);
    await escritura.close();
    if (camino === "dialogo") return (await destino.getFile()).size;
    const blob = new Blob([await destino.getFile()], { type: "application/octet-stream" });
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = nombre;
    document.body.append(a);
    a.click();
    return blob.size;
  }, url, key, id, camino, tramo);
}

async function tamanoEnOpfs(pagina, nombre) {
  return pagina.evaluate(async (n) => (await (await (await navigator.storage.getDirectory())
    .getFileHandle(n)).getFile()).size, nombre);
}

async function medir(tipo, camino, variante, info, paquete) {
  const clave = await claveDe(info);
  // Without the driver's network events: Firefox's remote agent would otherwise keep a copy of
  // every response body in its parent process, which no user's browser does.
  const navegador = await lanzarNavegador(tipo, { red: false });
  try {
    const p = await nuevaPagina(navegador, {
      dialogo: camino === "dialogo", ghash: opciones.ghash,
      trozo: opciones.trozoMb ? opciones.trozoMb * MiB : undefined,
      tramo: opciones.tramoMb ? opciones.tramoMb * MiB : undefined,
      enVuelo: opciones.enVuelo, soltar: opciones.soltar,
      lote: opciones.loteMb ? opciones.loteMb * MiB : undefined, modoDialogo: opciones.modoDialogo,
      reunir: opciones.reunirKb ? opciones.reunirKb * 1024 : undefined,
    });
    await p.pagina.goto(info.pagina, { waitUntil: "load" });
    await p.pagina.waitForFunction(() => document.documentElement.dataset.listo === "1", { polling: 50 });
    await new Promise((r) => setTimeout(r, 500)); // let the fresh page settle before "idle"
    const base = residente(arbol(navegador.process().pid), navegador.process().pid);
    const baseClases = residentePorClase(navegador.process().pid);
    // The form is filled in before the clock starts, as a user types before pressing.
    const nombre = `abierto-${paquete.id.slice(0, 8)}`;
    if (variante === "página") await rellenarFormulario(p.pagina, { ...paquete, nombre });
    const vigia = vigilar(navegador.process().pid);
    const descarga = camino === "descarga" ? p.descarga() : null;
    const t0 = process.hrtime.bigint();
    let tamano;
    if (variante === "página") {
      const m = await pulsarAbrir(p.pagina);
      if (m.codigo !== "guardado") throw new Error(`${tipo} ${camino} page: ${m.texto}`);
    } else {
      await suelo(p.pagina, info.url, clave, paquete.id, camino, opciones.tramoMb * MiB);
    }
    vigia.marcar();
    const tTrabajo = Number(process.hrtime.bigint() - t0) / 1e9;
    let ruta = null;
    if (descarga) {
      ruta = await descarga;
      tamano = statSync(ruta).size;
    } else {
      tamano = await tamanoEnOpfs(p.pagina, `guardado-${variante === "página" ? nombre : `suelo-${paquete.id.slice(0, 8)}`}`);
    }
    const segundos = Number(process.hrtime.bigint() - t0) / 1e9;
    const { pico, fases, porClase, cuando } = vigia.parar();
    const esperado = variante === "página" ? paquete.bytes : paquete.bytes + 28;
    if (tamano !== esperado) throw new Error(`${tipo} ${camino} ${variante}: saved ${tamano} bytes, expected ${esperado}`);
    let igual = null;
    if (ruta && variante === "página") igual = (await sha256(ruta)) === (await sha256(paquete.archivo));
    if (ruta) rmSync(ruta, { force: true });
    const marcas = opciones.marcas && variante === "página"
      ? await p.pagina.evaluate(() => globalThis.VELQUIN_MARCAS ?? null) : null;
    if (igual === false) throw new Error(`${tipo} ${camino}: the saved file differs from the sent one`);
    await p.cerrar();
    const clases = [...porClase].map(([c, r]) => [c, r - (baseClases.get(c) || 0), cuando.get(c) / 1000]);
    return { segundos, pico, base, igual, tTrabajo, fases, clases, marcas };
  } finally {
    await navegador.close();
  }
}

let claveProyecto = null;
async function claveDe(info) {
  if (!claveProyecto) {
    const r = await fetch(`${info.url}/recibir/config.js`);
    claveProyecto = /SUPABASE_KEY = "([^"]*)"/.exec(await r.text())[1];
  }
  return claveProyecto;
}

// The page's marks as "name ms" from the button's press, in time order, then the worker's sums.
function textoMarcas({ pagina, trabajador }) {
  const cero = pagina.puntos.clic;
  const puntos = [...Object.entries(pagina.puntos), ...Object.entries(trabajador?.puntos || {})]
    .sort((a, b) => a[1] - b[1]).map(([n, t]) => `${n} ${(t - cero).toFixed(0)}`);
  const sumas = Object.entries(trabajador?.sumas || {}).map(([n, t]) => `${n} ${t.toFixed(0)}`);
  return `${puntos.join(", ")}; worker waited (ms): ${sumas.join(", ")}`;
}

const mediana = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : NaN);
const nombreDe = (t, c, v, mb, r) => `${t}_${c}_${v === "página" ? "p" : "s"}${mb}_${r}`;

const pedidos = [];
for (const t of opciones.navegadores) for (const c of opciones.caminos) for (const mb of opciones.sizesMb) {
  for (let r = 0; r < opciones.runs; ++r) for (const v of ["página", "suelo"]) pedidos.push(`${nombreDe(t, c, v, mb, r)}:${mb * MiB}`);
}
console.log(`Sending ${pedidos.length} packages (${opciones.sizesMb.join(", ")} MiB, ${opciones.runs} runs, GHASH ${opciones.ghash})...`);
const info = await iniciarFixture(pedidos, { ejecutable: opciones.fixture });
try {
  const filas = [];
  for (const t of opciones.navegadores) for (const c of opciones.caminos) for (const mb of opciones.sizesMb) {
    const res = { "página": [], suelo: [] };
    for (let r = 0; r < opciones.runs; ++r) {
      for (const v of r % 2 === 0 ? ["página", "suelo"] : ["suelo", "página"]) {
        const paquete = info.paquetes[nombreDe(t, c, v, mb, r)];
        const m = await medir(t, c, v, info, paquete);
        res[v].push(m);
        console.log(`  ${t} ${c} ${mb} MiB run ${r + 1} ${v === "página" ? "page " : "floor"}: ${m.segundos.toFixed(2)} s, peak ${((m.pico - m.base) / MiB).toFixed(0)} MiB above idle (${(m.base / MiB).toFixed(0)} MiB)${m.igual ? ", byte for byte" : ""}`);
        if (opciones.procesos) {
          const enMib = (b) => ((b - m.base) / MiB).toFixed(0);
          console.log(`      until the result is offered: ${m.tTrabajo.toFixed(2)} s, peak ${enMib(m.fases[0])} MiB; ` +
            `saving it: peak ${enMib(m.fases[1])} MiB; per process class, own peak above its idle: ` +
            m.clases.map(([k, b, t]) => `${k} ${(b / MiB).toFixed(0)} (at ${t.toFixed(1)} s)`).join(", "));
        }
        if (m.marcas) console.log(`      marks: ${textoMarcas(m.marcas)}`);
      }
    }
    const s = (v, f) => mediana(res[v].map(f));
    filas.push({
      t, c, mb,
      page_s: s("página", (m) => m.segundos), floor_s: s("suelo", (m) => m.segundos),
      page_extra: s("página", (m) => m.pico - m.base), floor_extra: s("suelo", (m) => m.pico - m.base),
      ratio: mediana(res["página"].map((m, i) => m.segundos / res.suelo[i].segundos)),
    });
  }
  console.log("\nmedians | browser | path | MiB | page s | floor s | page/floor time | page peak above idle MiB | floor peak above idle MiB");
  for (const f of filas) {
    console.log(`        | ${f.t} | ${f.c} | ${f.mb} | ${f.page_s.toFixed(2)} | ${f.floor_s.toFixed(2)} | ${f.ratio.toFixed(2)} | ${(f.page_extra / MiB).toFixed(0)} | ${(f.floor_extra / MiB).toFixed(0)}`);
  }
} finally {
  await info.stop();
}

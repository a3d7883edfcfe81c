// Time and peak memory of opening a package in the receiving page, in headless Chromium
// against the local backend, next to a floor: the same browser fetching the same object into
// memory and saving it, without decrypting (what no page can avoid).
//
//   node bench/web_open_bench.mjs [--sizes-mb 64,1024] [--runs 3] [--only page|floor]
//                                 [--fixture PATH]
//
// Each run starts a fresh browser for each variant (page, floor; the order alternates) and
// samples the anonymous resident memory (RssAnon) of all of Chromium's processes every 20 ms; it prints medians.
// Needs tests/web's npm packages (scripts/setup.sh) and a build of velquin_web_fixture.

import { execSync } from "node:child_process";
import { readFileSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { abrirPaquete, iniciarFixture, lanzarNavegador, nuevaPagina } from "../tests/web/soporte.mjs";

const MiB = 1024 * 1024;
const raiz = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const opciones = { sizesMb: [64, 1024], runs: 3, variantes: ["página", "suelo"], fixture: path.join(raiz, "build/release/tests/velquin_web_fixture") };
for (let i = 2; i < process.argv.length; i += 2) {
  const [k, v] = [process.argv[i], process.argv[i + 1]];
  if (k === "--sizes-mb") opciones.sizesMb = v.split(",").map(Number);
  else if (k === "--runs") opciones.runs = Number(v);
  else if (k === "--fixture") opciones.fixture = v;
  else if (k === "--only") opciones.variantes = [v === "floor" ? "suelo" : "página"];
  else throw new Error(`unknown option ${k}`);
}

// Anonymous resident bytes (RssAnon: the heaps and buffers that hold the package, without the
// shared libraries that every process maps) of a process tree, from /proc; cheap enough to
// read every 20 ms without slowing what is measured (smaps_rollup is not).
function arbol(pid) {
  const hijos = new Map();
  for (const e of readdirProc()) {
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
function readdirProc() {
  return execSync("ls /proc", { encoding: "utf8" }).split("\n").filter((x) => /^\d+$/.test(x));
}
function residente(pids) {
  let total = 0;
  for (const p of pids) {
    try {
      const m = /RssAnon:\s+(\d+) kB/.exec(readFileSync(`/proc/${p}/status`, "utf8"));
      if (m) total += Number(m[1]) * 1024;
    } catch { /* gone */ }
  }
  return total;
}

// Polls the tree's resident memory until stopped; resolves with the peak.
function vigilar(pid) {
  let pids = arbol(pid);
  let pico = residente(pids);
  let vueltas = 0;
  const t = setInterval(() => {
    if (++vueltas % 25 === 0) pids = arbol(pid);
    pico = Math.max(pico, residente(pids));
  }, 20);
  return () => { clearInterval(t); return Math.max(pico, residente(pids)); };
}

async function medir(variante, info, paquete) {
  const clave = await claveDe(info);
  execSync("sync");
  const navegador = await lanzarNavegador();
  try {
    await esperarAlmacenDeBlobs(navegador, paquete.bytes);
    const p = await nuevaPagina(navegador);
    await p.pagina.goto(info.pagina, { waitUntil: "load" });
    await p.pagina.waitForFunction(() => document.documentElement.dataset.listo === "1");
    const base = residente(arbol(navegador.process().pid));
    const parar = vigilar(navegador.process().pid);
    const descarga = p.descarga();
    const t0 = process.hrtime.bigint();
    let guardado;
    if (variante === "página") {
      const m = await abrirPaquete(p.pagina, info.pagina, paquete, { recargar: false });
      // A package too large for the browser's blob store opens but cannot be saved as a plain
      // download; the time and memory up to that point are still what opening costs.
      if (m.codigo !== "guardado" && m.codigo !== "guardado_fallido") {
        throw new Error(`${variante}: ${m.texto}`);
      }
      guardado = m.codigo === "guardado";
    } else {
      // The floor: claim, fetch into one buffer, save as a blob download, in the page's origin.
      guardado = await p.pagina.evaluate(async (url, key, id) => {
        const h = { apikey: key, Authorization: `Bearer ${key}` };
        const c = await fetch(`${url}/rest/v1/rpc/reclamar_paquete`, {
          method: "POST", headers: { ...h, "Content-Type": "application/json" },
          body: JSON.stringify({ p_id: id }),
        });
        if (!(await c.json()).permitido) throw new Error("claim refused");
        const r = await fetch(`${url}/storage/v1/object/authenticated/archivos-cifrados/${id}`, { headers: h });
        const bytes = new Uint8Array(await r.arrayBuffer());
        const blob = new Blob([bytes]);
        try {
          await blob.slice(blob.size - 1).arrayBuffer();
        } catch {
          return false;
        }
        const a = document.createElement("a");
        a.href = URL.createObjectURL(blob);
        a.download = `suelo-${id.slice(0, 8)}`;
        document.body.append(a);
        a.click();
        return true;
      }, info.url, clave, paquete.id);
    }
    let bytes = 0;
    if (guardado) {
      const ruta = await descarga;
      bytes = statSync(ruta).size;
      const esperado = variante === "página" ? paquete.bytes : paquete.bytes + 28;
      if (bytes !== esperado) throw new Error(`${variante}: saved ${bytes} bytes, expected ${esperado}`);
      rmSync(ruta, { force: true });
    }
    const segundos = Number(process.hrtime.bigint() - t0) / 1e9;
    const pico = parar();
    await p.cerrar();
    return { segundos, pico, base, guardado };
  } finally {
    await navegador.close();
  }
}

// A freshly started Chromium refuses blobs past its in-memory limit (500 MiB) until its blob
// store has set itself up to spill to disk, some seconds after start; a browser in use has long
// done so. Waits for that before measuring, for packages past the limit, in a tab of its own
// that is closed afterwards so that its memory does not count.
async function esperarAlmacenDeBlobs(navegador, bytes) {
  if (bytes < 400 * MiB) return;
  const pagina = await navegador.newPage();
  const limite = Date.now() + 120000;
  try {
    await esperarEn(pagina, limite);
  } finally {
    await pagina.close();
  }
}

async function esperarEn(pagina, limite) {
  while (Date.now() < limite) {
    const listo = await pagina.evaluate(async (n) => {
      const blob = new Blob([new Uint8Array(n)]);
      try {
        await blob.slice(n - 1).arrayBuffer();
        return true;
      } catch {
        return false;
      }
    }, 600 * MiB);
    if (listo) return;
    await new Promise((r) => setTimeout(r, 2000));
  }
  throw new Error("the browser's blob store never took a large blob");
}

let claveProyecto = null;
async function claveDe(info) {
  if (!claveProyecto) {
    const r = await fetch(`${info.url}/recibir/config.js`);
    claveProyecto = /SUPABASE_KEY = "([^"]*)"/.exec(await r.text())[1];
  }
  return claveProyecto;
}

const mediana = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : NaN);

const pedidos = [];
for (const mb of opciones.sizesMb) {
  for (let r = 0; r < opciones.runs; ++r) {
    if (opciones.variantes.includes("página")) pedidos.push(`p${mb}_${r}:${mb * MiB}`);
    if (opciones.variantes.includes("suelo")) pedidos.push(`s${mb}_${r}:${mb * MiB}`);
  }
}
console.log(`Sending ${pedidos.length} packages (${opciones.sizesMb.join(", ")} MiB, ${opciones.runs} runs each)...`);
const info = await iniciarFixture(pedidos, { ejecutable: opciones.fixture });
try {
  const filas = [];
  for (const mb of opciones.sizesMb) {
    const res = { "página": [], suelo: [] };
    for (let r = 0; r < opciones.runs; ++r) {
      const orden = (r % 2 === 0 ? ["página", "suelo"] : ["suelo", "página"]).filter((v) =>
        opciones.variantes.includes(v));
      for (const v of orden) {
        const paquete = info.paquetes[`${v === "página" ? "p" : "s"}${mb}_${r}`];
        const m = await medir(v, info, paquete);
        res[v].push(m);
        console.log(`  ${mb} MiB run ${r + 1} ${v === "página" ? "page " : "floor"}: ${m.segundos.toFixed(2)} s, peak ${(m.pico / MiB).toFixed(0)} MiB (idle ${(m.base / MiB).toFixed(0)} MiB)${m.guardado ? "" : ", NOT saved: the blob store refused it"}`);
      }
    }
    const s = (v, f) => mediana(res[v].map(f));
    filas.push({
      mb,
      page_s: s("página", (m) => m.segundos), floor_s: s("suelo", (m) => m.segundos),
      page_peak: s("página", (m) => m.pico), floor_peak: s("suelo", (m) => m.pico),
      page_extra: s("página", (m) => m.pico - m.base), floor_extra: s("suelo", (m) => m.pico - m.base),
    });
  }
  console.log("\nmedians | size MiB | page s | floor s | page/floor time | page peak MiB | floor peak MiB | page peak above idle MiB | same for floor | page extra / package size");
  for (const f of filas) {
    console.log(`        | ${f.mb} | ${f.page_s.toFixed(2)} | ${f.floor_s.toFixed(2)} | ${(f.page_s / f.floor_s).toFixed(2)} | ${(f.page_peak / MiB).toFixed(0)} | ${(f.floor_peak / MiB).toFixed(0)} | ${(f.page_extra / MiB).toFixed(0)} | ${(f.floor_extra / MiB).toFixed(0)} | ${(f.page_extra / (f.mb * MiB)).toFixed(2)}`);
  }
} finally {
  await info.stop();
}

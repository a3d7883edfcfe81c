// The page's worker: stages a package's download in the origin-private file system and opens it
// from there at the same time, a piece behind the download, so that neither the network's pace
// nor the decryption ever holds more than a piece of the package in memory. One order:
//
//   { orden: "abrir", config, id, total, descargar, llave, manejador, dialogo,
//     trozo, ghash, enVuelo, tramo, reunirBytes, lote, soltar }
//
// With `descargar`, the object is written into ID.vqn as fast as it arrives, from the bytes
// already staged on, one range of `tramo` bytes per request (servidor.js says why); without it
// ID.vqn is complete already. The plaintext goes to ID.claro (removed on a bad tag) or, with
// `manejador`, to the save dialog's file: piece by piece into its writable, which is aborted on
// a bad tag so nothing lands (`dialogo` "flujo"), or through ID.claro, handed over whole once the
// tag checked ("copia"). The download always runs to its end, so a wrong key still leaves the
// package staged for the right one. The rest are tuning knobs for tests and the benchmark
// (defaults below and in gcm_flujo.js).
//
// Messages back: { tipo: "progreso", fase: "descarga" | "descifrado", hechos, total },
// { tipo: "reanuda", desde }, { tipo: "descargado", total } once the staged copy is complete,
// then { tipo: "hecho", bytes, marcas } (marcas.js) or { tipo: "error", codigo, detalle }.

import * as almacen from "./almacen.js";
import { BYTES_EXTRA, ErrorApertura } from "./paquete.js";
import { TROZO_POR_DEFECTO, abrirPorTrozos } from "./gcm_flujo.js";
import { descargarDesde } from "./servidor.js";
import { crearMarcas } from "./marcas.js";

const marcas = crearMarcas();
marcas.marcar("trabajador_cargado");

const PROGRESO_CADA_MS = 100;
const REINTENTOS = 3;
const REUNIR_POR_DEFECTO = 1024 * 1024;

// Gives a buffer's memory back at once, where the collector would free it only later: the
// browser's allocator then hands the same, already mapped, pages to the next piece. Only a
// view over its whole buffer is let go (a part of a larger buffer may still be in use).
let soltarBuffers = true;
function soltar(bytes) {
  const b = bytes.buffer;
  if (!soltarBuffers || bytes.byteOffset !== 0 || bytes.byteLength !== b.byteLength) return;
  if (typeof b.transfer === "function") b.transfer(0);
}

function avisador(fase) {
  let ultimo = 0;
  return (hechos, total, siempre = false) => {
    const ahora = Date.now();
    if (!siempre && ahora - ultimo < PROGRESO_CADA_MS) return;
    ultimo = ahora;
    postMessage({ tipo: "progreso", fase, hechos, total });
  };
}

// The staged file and what of it can be read: `hasta(fin)` waits until the bytes before `fin`
// are there (or the download ended), `total` until the object's size is known.
function preparado(h, descargar) {
  const estado = { listos: h.getSize(), terminado: !descargar, fallo: null, total: NaN };
  let esperas = [];
  estado.avisar = () => {
    const r = esperas;
    esperas = [];
    for (const f of r) f();
  };
  estado.esperar = () => new Promise((r) => esperas.push(r));
  estado.hasta = async (fin) => {
    while (!estado.terminado && estado.listos < fin) await estado.esperar();
    if (estado.fallo) throw estado.fallo;
    if (estado.listos < fin) throw new ErrorApertura("llave_incorrecta", "paquete corto");
  };
  estado.conocerTotal = async () => {
    while (!estado.terminado && !Number.isFinite(estado.total)) await estado.esperar();
    if (estado.fallo) throw estado.fallo;
    return Number.isFinite(estado.total) ? estado.total : estado.listos;
  };
  return estado;
}

// The download's bytes into the staged file through its synchronous handle, gathered first into
// one buffer of `bytes` bytes: the network hands over pieces of 64-200 KiB, and each write of the
// handle has a cost of its own (Firefox spent 0.7-1.5 s writing 64 MiB in such pieces, 0.1 s in
// pieces of 1 MiB). `alEscribir(hasta)` follows each write with the offset staged up to.
function escrituraReunida(h, bytes, alEscribir) {
  let reunido = null;
  let inicio = 0;
  let n = 0;
  const vaciar = () => {
    if (n === 0) return;
    const t = marcas.ahora();
    let escritos = 0;
    while (escritos < n) escritos += h.write(reunido.subarray(escritos, n), { at: inicio + escritos });
    marcas.sumar("escritura_descarga", t);
    inicio += n;
    n = 0;
    alEscribir(inicio);
  };
  return {
    anadir(datos, at) {
      if (n > 0 && at !== inicio + n) vaciar();
      if (n === 0) inicio = at;
      for (let hecho = 0; hecho < datos.length;) {
        if (!reunido) reunido = new Uint8Array(bytes);
        const k = Math.min(bytes - n, datos.length - hecho);
        reunido.set(datos.subarray(hecho, hecho + k), n);
        n += k;
        hecho += k;
        if (n === bytes) vaciar();
      }
    },
    vaciar,
  };
}

async function bajar(h, estado, { config, id, total, tramo, reunirBytes = REUNIR_POR_DEFECTO }) {
  try {
    let desde = estado.listos;
    if (total > 0 && desde > total) {
      h.truncate(0);
      desde = 0;
    }
    if (total > 0 && desde === total) {
      // All of it arrived before, only its record was not updated.
      estado.total = total;
      postMessage({ tipo: "descargado", total });
      return;
    }
    const avisar = avisador("descarga");
    const reunir = escrituraReunida(h, reunirBytes, (hasta) => {
      estado.listos = hasta;
      estado.avisar();
      avisar(estado.listos, estado.total);
    });
    let r;
    for (let intento = 0; ; ++intento) {
      if (desde > 0) postMessage({ tipo: "reanuda", desde });
      try {
        r = await descargarDesde(config, id, desde, (bytes, at) => {
          marcas.marcar("primer_byte");
          reunir.anadir(bytes, at);
          soltar(bytes);
        }, (inicio, tamano) => {
          if (inicio === 0 && desde > 0) h.truncate(0); // the server sent the whole object
          estado.listos = inicio;
          estado.total = Number.isFinite(tamano) ? tamano : total;
          estado.avisar();
        }, tramo);
        reunir.vaciar();
        break;
      } catch (e) {
        reunir.vaciar(); // what arrived before the break stays staged
        // A connection that broke is taken up again from what is staged, a few times, before
        // the user is told; the page resumes a later attempt the same way. A try that brought
        // nothing counts too: Chromium drops what the network delivered but the page had not
        // read yet when the connection broke, so a busy worker may see a break without bytes.
        if (!(e instanceof ErrorApertura) || e.codigo !== "red" || intento >= REINTENTOS) {
          throw e;
        }
        desde = estado.listos;
      }
    }
    h.truncate(r.total);
    h.flush();
    marcas.marcar("descargado");
    estado.listos = r.total;
    estado.total = r.total;
    avisar(r.total, r.total, true);
    postMessage({ tipo: "descargado", total: r.total });
  } catch (e) {
    estado.fallo = e;
    throw e;
  } finally {
    estado.terminado = true;
    estado.avisar();
  }
}

// The save dialog's file takes a few large writes better than many small ones: each write is a
// round trip to the browser's own process (Chromium took about 18 ms for each write of a
// 256 KiB piece), so the pieces are gathered into one buffer of `lote` bytes, reused once its
// write has completed (the file copies what it is given).
const LOTE_POR_DEFECTO = 4 * 1024 * 1024;

function escritorAgrupado(escritura, lote) {
  let reunido = null;
  let n = 0;
  const vaciar = async () => {
    if (n === 0) return;
    const parte = reunido.subarray(0, n);
    n = 0;
    await escritura.write(parte);
  };
  return {
    async escribir(claro) {
      for (let at = 0; at < claro.length;) {
        if (!reunido) reunido = new Uint8Array(lote);
        const k = Math.min(lote - n, claro.length - at);
        reunido.set(claro.subarray(at, at + k), n);
        n += k;
        at += k;
        if (n === lote) await vaciar();
      }
      soltar(claro);
    },
    vaciar,
  };
}

// Into the page's opened file ID.claro through a synchronous handle: escribir() for each piece
// of plaintext, then cerrar(). A failure leaves nothing behind (descartar()).
async function salidaClaro(dir, id) {
  const hc = await dir.getFileHandle(almacen.nombreClaro(id), { create: true });
  let salida = await hc.createSyncAccessHandle();
  salida.truncate(0);
  let escritos = 0;
  return {
    escribir(claro) {
      let n = 0;
      while (n < claro.length) n += salida.write(claro.subarray(n), { at: escritos + n });
      escritos += claro.length;
      soltar(claro);
    },
    cerrar() {
      salida.flush();
      salida.close();
      salida = null;
    },
    async descartar() {
      if (salida) salida.close();
      salida = null;
      await almacen.borrarClaro(dir, id).catch(() => {});
    },
  };
}

// The save dialog's file, two ways: "flujo" writes each piece into its writable as it is made
// (aborted on a bad tag, so nothing lands); "copia" opens into ID.claro as a plain download does
// and, once the tag checked, hands the whole file to the writable at once, which Chromium copies
// within its own process (64 MiB in 0.3 s, where the same bytes written from the page took
// 0.8-2.5 s in pieces of 64 KiB to 4 MiB; Firefox the other way round: 2.4 s against 0.15-0.6 s).
async function salidaDialogo(dir, id, manejador, modo, lote) {
  if (modo === "copia") {
    const claro = await salidaClaro(dir, id);
    return {
      escribir: claro.escribir,
      async cerrar() {
        claro.cerrar();
        const escritura = await manejador.createWritable();
        try {
          await escritura.write(await almacen.archivoClaro(dir, id));
          await escritura.close();
        } catch (e) {
          await escritura.abort().catch(() => {});
          throw e;
        } finally {
          await almacen.borrarClaro(dir, id).catch(() => {});
        }
      },
      descartar: claro.descartar,
    };
  }
  let escritura = await manejador.createWritable();
  const agrupado = escritorAgrupado(escritura, lote);
  return {
    escribir: agrupado.escribir,
    async cerrar() {
      await agrupado.vaciar();
      await escritura.close();
      escritura = null;
    },
    async descartar() {
      if (escritura) await escritura.abort().catch(() => {});
      escritura = null;
    },
  };
}

async function descifrar(dir, h, estado, {
  id, llave, manejador, trozo = TROZO_POR_DEFECTO, ghash = "webcrypto", enVuelo,
  lote = LOTE_POR_DEFECTO, dialogo = "flujo",
}) {
  let salida = null;
  try {
    const total = await estado.conocerTotal();
    marcas.marcar("total_conocido");
    if (total < BYTES_EXTRA) throw new ErrorApertura("llave_incorrecta", "paquete corto");
    // Two buffers in turn (WebCrypto copies what it is given at the call, so one would do).
    const buffers = [new Uint8Array(Math.min(trozo, total)), new Uint8Array(Math.min(trozo, total))];
    let turno = 0;
    const leer = async (at, n) => {
      await estado.hasta(at + n);
      const b = n <= buffers[turno].length ? buffers[turno].subarray(0, n) : new Uint8Array(n);
      turno ^= 1;
      const leidos = h.read(b, { at });
      return leidos === n ? b : b.subarray(0, leidos);
    };
    salida = manejador
      ? await salidaDialogo(dir, id, manejador, dialogo, Math.max(16, Math.min(lote, total - BYTES_EXTRA)))
      : await salidaClaro(dir, id);
    const avisar = avisador("descifrado");
    marcas.marcar("salida_abierta");
    await abrirPorTrozos({
      textoLlave: llave, total, trozo, ghash, enVuelo, escribir: salida.escribir, leer, marcas,
      alProgreso: (hechos, de) => avisar(hechos, de),
    });
    marcas.marcar("tag_comprobado");
    await salida.cerrar();
    salida = null;
    marcas.marcar("salida_cerrada");
    return { bytes: total - BYTES_EXTRA };
  } catch (e) {
    // Nothing of a package that did not check reaches the user.
    if (salida) await salida.descartar();
    throw e;
  }
}

async function abrir(orden) {
  const dir = await almacen.carpeta();
  if (!dir) throw new ErrorApertura("servidor", "sin OPFS");
  const archivo = await dir.getFileHandle(almacen.nombreCifrado(orden.id), { create: orden.descargar });
  const h = await archivo.createSyncAccessHandle();
  marcas.marcar("opfs_abierto");
  try {
    const estado = preparado(h, orden.descargar);
    const bajada = orden.descargar ? bajar(h, estado, orden) : Promise.resolve();
    const apertura = descifrar(dir, h, estado, orden);
    const [b, a] = await Promise.allSettled([bajada, apertura]);
    if (b.status === "rejected") throw b.reason;
    if (a.status === "rejected") throw a.reason;
    return a.value;
  } finally {
    h.close();
  }
}

onmessage = async (evento) => {
  const m = evento.data;
  marcas.marcar("orden");
  try {
    if (m.orden !== "abrir") throw new Error(`unknown order ${m.orden}`);
    soltarBuffers = m.soltar !== false;
    if (!(m.lote > 0)) delete m.lote;
    if (!(m.reunirBytes > 0)) delete m.reunirBytes;
    const r = await abrir(m);
    postMessage({ tipo: "hecho", ...r, marcas: marcas.datos() });
  } catch (e) {
    postMessage({
      tipo: "error",
      codigo: e instanceof ErrorApertura ? e.codigo
        : e && e.name === "QuotaExceededError" ? "sin_espacio" : "servidor",
      detalle: String((e && (e.message || e.name)) || e),
    });
  }
};

// The page's worker: stages a package's download in the origin-private file system and opens it
// from there at the same time, a piece behind the download, so that neither the network's pace
// nor the decryption ever holds more than a piece of the package in memory. One order:
//
//   { orden: "abrir", config, id, total, descargar, llave, manejador, trozo, ghash, tramo }
//
// With `descargar`, the object is written into ID.vqn as fast as it arrives, from the bytes
// already staged on, one range of `tramo` bytes per request (servidor.js says why); without it
// ID.vqn is complete already. The plaintext
// goes piece by piece to the save dialog's file (`manejador`: its writable is aborted on a bad
// tag, so nothing lands) or to ID.claro (removed on a bad tag). The download always runs to its
// end, so a wrong key still leaves the package staged for the right one.
//
// Messages back: { tipo: "progreso", fase: "descarga" | "descifrado", hechos, total },
// { tipo: "reanuda", desde }, { tipo: "descargado", total } once the staged copy is complete,
// then { tipo: "hecho", bytes } or { tipo: "error", codigo, detalle }.

import * as almacen from "./almacen.js";
import { BYTES_EXTRA, ErrorApertura } from "./paquete.js";
import { TROZO_POR_DEFECTO, abrirPorTrozos } from "./gcm_flujo.js";
import { descargarDesde } from "./servidor.js";

const PROGRESO_CADA_MS = 100;
const REINTENTOS = 3;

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

async function bajar(h, estado, { config, id, total, tramo }) {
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
    let r;
    for (let intento = 0; ; ++intento) {
      if (desde > 0) postMessage({ tipo: "reanuda", desde });
      try {
        r = await descargarDesde(config, id, desde, (bytes, at) => {
          let escritos = 0;
          while (escritos < bytes.length) {
            escritos += h.write(bytes.subarray(escritos), { at: at + escritos });
          }
          estado.listos = at + bytes.length;
          estado.avisar();
          avisar(estado.listos, estado.total);
        }, (inicio, tamano) => {
          if (inicio === 0 && desde > 0) h.truncate(0); // the server sent the whole object
          estado.listos = inicio;
          estado.total = Number.isFinite(tamano) ? tamano : total;
          estado.avisar();
        }, tramo);
        break;
      } catch (e) {
        // A connection that broke after bytes arrived is taken up again from there, a few
        // times, before the user is told; the page resumes a later attempt the same way.
        if (!(e instanceof ErrorApertura) || e.codigo !== "red" || estado.listos <= desde ||
            intento >= REINTENTOS) {
          throw e;
        }
        desde = estado.listos;
      }
    }
    h.truncate(r.total);
    h.flush();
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

async function descifrar(dir, h, estado, { id, llave, manejador, trozo = TROZO_POR_DEFECTO, ghash = "webcrypto" }) {
  let escritura = null;
  let salida = null;
  try {
    const total = await estado.conocerTotal();
    if (total < BYTES_EXTRA) throw new ErrorApertura("llave_incorrecta", "paquete corto");
    // Two buffers in turn, so that a piece read is never overwritten while still in use.
    const buffers = [new Uint8Array(Math.min(trozo, total)), new Uint8Array(Math.min(trozo, total))];
    let turno = 0;
    const leer = async (at, n) => {
      await estado.hasta(at + n);
      const b = n <= buffers[turno].length ? buffers[turno].subarray(0, n) : new Uint8Array(n);
      turno ^= 1;
      const leidos = h.read(b, { at });
      return leidos === n ? b : b.subarray(0, leidos);
    };
    let escritos = 0;
    let escribir;
    if (manejador) {
      escritura = await manejador.createWritable();
      escribir = (claro) => escritura.write(claro);
    } else {
      const hc = await dir.getFileHandle(almacen.nombreClaro(id), { create: true });
      salida = await hc.createSyncAccessHandle();
      salida.truncate(0);
      escribir = (claro) => {
        let n = 0;
        while (n < claro.length) n += salida.write(claro.subarray(n), { at: escritos + n });
        escritos += claro.length;
      };
    }
    const avisar = avisador("descifrado");
    await abrirPorTrozos({
      textoLlave: llave, total, trozo, ghash, escribir, leer,
      alProgreso: (hechos, de) => avisar(hechos, de),
    });
    if (escritura) {
      await escritura.close();
      escritura = null;
    } else {
      salida.flush();
      salida.close();
      salida = null;
    }
    return { bytes: total - BYTES_EXTRA };
  } catch (e) {
    // Nothing of a package that did not check reaches the user.
    if (escritura) await escritura.abort().catch(() => {});
    if (salida) {
      salida.close();
      salida = null;
      await almacen.borrarClaro(dir, id).catch(() => {});
    }
    throw e;
  }
}

async function abrir(orden) {
  const dir = await almacen.carpeta();
  if (!dir) throw new ErrorApertura("servidor", "sin OPFS");
  const archivo = await dir.getFileHandle(almacen.nombreCifrado(orden.id), { create: orden.descargar });
  const h = await archivo.createSyncAccessHandle();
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
  try {
    if (m.orden !== "abrir") throw new Error(`unknown order ${m.orden}`);
    postMessage({ tipo: "hecho", ...(await abrir(m)) });
  } catch (e) {
    postMessage({
      tipo: "error",
      codigo: e instanceof ErrorApertura ? e.codigo
        : e && e.name === "QuotaExceededError" ? "sin_espacio" : "servidor",
      detalle: String((e && (e.message || e.name)) || e),
    });
  }
};

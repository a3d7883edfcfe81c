// The page's worker: stages a package's download in the origin-private file system and opens a
// staged package into its destination, so that neither the network's pace nor the decryption
// ever holds more than a piece of the package in memory. One order per message:
//
//   { orden: "descargar", config, id, total }  -> the object is written into ID.vqn as fast as it
//       arrives, from the bytes already staged on (a Range request) -> { total }
//   { orden: "descifrar", id, llave, manejador, trozo, ghash } -> the plaintext goes piece by
//       piece to the save dialog's file (`manejador`: its writable is aborted on a bad tag, so
//       nothing lands) or to ID.claro (removed on a bad tag) -> { bytes }
//
// Progress comes as { tipo: "progreso", fase, hechos, total } and { tipo: "reanuda", desde };
// the end as { tipo: "hecho", ... } or { tipo: "error", codigo, detalle }.

import * as almacen from "./almacen.js";
import { BYTES_EXTRA, ErrorApertura } from "./paquete.js";
import { TROZO_POR_DEFECTO, abrirPorTrozos } from "./gcm_flujo.js";
import { descargarDesde } from "./servidor.js";

const PROGRESO_CADA_MS = 100;

function avisador(fase) {
  let ultimo = 0;
  return (hechos, total, siempre = false) => {
    const ahora = Date.now();
    if (!siempre && ahora - ultimo < PROGRESO_CADA_MS) return;
    ultimo = ahora;
    postMessage({ tipo: "progreso", fase, hechos, total });
  };
}

async function carpeta() {
  const dir = await almacen.carpeta();
  if (!dir) throw new ErrorApertura("servidor", "sin OPFS");
  return dir;
}

async function descargar({ config, id, total }) {
  const dir = await carpeta();
  const archivo = await dir.getFileHandle(almacen.nombreCifrado(id), { create: true });
  const h = await archivo.createSyncAccessHandle();
  try {
    let desde = h.getSize();
    if (total > 0 && desde > total) {
      h.truncate(0);
      desde = 0;
    }
    if (total > 0 && desde === total) return { total };
    if (desde > 0) postMessage({ tipo: "reanuda", desde });
    const avisar = avisador("descarga");
    let conocido = total;
    const r = await descargarDesde(config, id, desde, (bytes, at) => {
      if (at === 0 && desde > 0) {
        // The server sent the whole object: start over.
        h.truncate(0);
        desde = 0;
      }
      let escritos = 0;
      while (escritos < bytes.length) {
        escritos += h.write(bytes.subarray(escritos), { at: at + escritos });
      }
      avisar(at + bytes.length, conocido);
    });
    conocido = r.total;
    h.truncate(r.total);
    h.flush();
    avisar(r.total, r.total, true);
    return { total: r.total };
  } finally {
    h.close();
  }
}

async function descifrar({ id, llave, manejador, trozo = TROZO_POR_DEFECTO, ghash = "webcrypto" }) {
  const dir = await carpeta();
  const origen = await (await dir.getFileHandle(almacen.nombreCifrado(id))).createSyncAccessHandle();
  let escritura = null;
  let salida = null;
  try {
    const total = origen.getSize();
    if (total < BYTES_EXTRA) throw new ErrorApertura("llave_incorrecta", "paquete corto");
    // Two buffers in turn: the next piece is read while the last one is still being used.
    const buffers = [new Uint8Array(Math.min(trozo, total)), new Uint8Array(Math.min(trozo, total))];
    let turno = 0;
    const leer = (at, n) => {
      const b = n <= buffers[turno].length ? buffers[turno].subarray(0, n) : new Uint8Array(n);
      turno ^= 1;
      const leidos = origen.read(b, { at });
      return leidos === n ? b : b.subarray(0, leidos);
    };
    let escritos = 0;
    let escribir;
    if (manejador) {
      escritura = await manejador.createWritable();
      escribir = (claro) => escritura.write(claro);
    } else {
      const h = await dir.getFileHandle(almacen.nombreClaro(id), { create: true });
      salida = await h.createSyncAccessHandle();
      salida.truncate(0);
      escribir = (claro) => {
        let n = 0;
        while (n < claro.length) n += salida.write(claro.subarray(n), { at: escritos + n });
        escritos += claro.length;
      };
    }
    const avisar = avisador("descifrado");
    await abrirPorTrozos({
      textoLlave: llave, total, trozo, ghash, escribir,
      leer,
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
  } finally {
    origen.close();
    if (salida) salida.close();
  }
}

onmessage = async (evento) => {
  const m = evento.data;
  try {
    let r;
    if (m.orden === "descargar") r = await descargar(m);
    else if (m.orden === "descifrar") r = await descifrar(m);
    else throw new Error(`unknown order ${m.orden}`);
    postMessage({ tipo: "hecho", ...r });
  } catch (e) {
    postMessage({
      tipo: "error",
      codigo: e instanceof ErrorApertura ? e.codigo
        : e && e.name === "QuotaExceededError" ? "sin_espacio" : "servidor",
      detalle: String((e && (e.message || e.name)) || e),
    });
  }
};

// The two calls a recipient makes: the claim, which the server checks and counts in one step
// and which opens the package's object for a while (its read window), and the download of that
// object, whole or from a byte onwards. No DOM here: the download also runs in the worker.

import { ErrorApertura } from "./paquete.js";

const BUCKET = "archivos-cifrados";
const FUNCION_RECLAMO = "reclamar_paquete";

function cabeceras(config, extra = {}) {
  return { apikey: config.key, Authorization: `Bearer ${config.key}`, ...extra };
}

async function peticion(url, opciones) {
  try {
    return await fetch(url, { ...opciones, cache: "no-store", credentials: "omit" });
  } catch (e) {
    throw new ErrorApertura("red", e && e.message);
  }
}

// { tamanoBytes, lecturaHasta (ms), expiraEn (ms) } when the server counted this download (a
// server that does not say when the package expires gives the read window's end); ErrorApertura
// with the server's reason ("no_encontrado", "caducado", "agotado", ...) otherwise.
export async function reclamar(config, id) {
  const r = await peticion(`${config.url}/rest/v1/rpc/${FUNCION_RECLAMO}`, {
    method: "POST",
    headers: cabeceras(config, { "Content-Type": "application/json" }),
    body: JSON.stringify({ p_id: id }),
  });
  if (!r.ok) throw new ErrorApertura("servidor", `HTTP ${r.status}`);
  let respuesta;
  try {
    respuesta = await r.json();
  } catch (e) {
    throw new ErrorApertura("servidor", "respuesta ilegible");
  }
  if (!respuesta || respuesta.permitido !== true) {
    throw new ErrorApertura((respuesta && respuesta.motivo) || "servidor");
  }
  const hasta = Date.parse(respuesta.lectura_hasta);
  const lecturaHasta = Number.isFinite(hasta) ? hasta : Date.now();
  const expira = Date.parse(respuesta.expira_en);
  return {
    tamanoBytes: Number(respuesta.tamano_bytes),
    lecturaHasta,
    expiraEn: Number.isFinite(expira) ? expira : lecturaHasta,
  };
}

async function refusalOf(r) {
  // Storage answers 400 with the real code in the body; 404 is a missing or hidden object.
  let codigo = String(r.status);
  try {
    codigo = String((await r.json()).statusCode || codigo);
  } catch (e) {
    /* a body that is not JSON: keep the HTTP status */
  }
  return new ErrorApertura(codigo === "404" ? "objeto_ausente" : "servidor", `HTTP ${codigo}`);
}

// Bytes asked for in one request of a staged download. Firefox takes a response into its
// parent process as fast as the network delivers it, however slowly the page reads it (on a
// fast link the whole package piles up there: +0.7 GiB for 1 GiB measured over loopback);
// asking for the object one range at a time, the next asked for while one is read, bounds that
// to about two ranges without a pause between them.
export const TRAMO_POR_DEFECTO = 16 * 1024 * 1024;

// One request for bytes [desde, hasta) of the object: { r, inicio, fin, total } once the head of
// the reply is in (inicio 0 and fin = total when the server sent the whole object instead; fin
// and total NaN when it does not say).
async function pedirTramo(config, id, desde, hasta, senal) {
  const r = await peticion(`${config.url}/storage/v1/object/authenticated/${BUCKET}/${id}`, {
    method: "GET",
    headers: cabeceras(config, { Range: `bytes=${desde}-${hasta - 1}` }),
    signal: senal,
  });
  if (r.status === 206) {
    const m = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(r.headers.get("Content-Range") || "");
    if (!m || Number(m[1]) !== desde) throw new ErrorApertura("servidor", "rango inesperado");
    return { r, inicio: desde, fin: Number(m[2]) + 1, total: Number(m[3]) };
  }
  if (r.ok) {
    const total = Number(r.headers.get("Content-Length") ?? NaN);
    return { r, inicio: 0, fin: total, total };
  }
  throw await refusalOf(r);
}

// The body of a reply from pedirTramo() into `alTrozo(bytes, at)` (awaited; it may detach
// `bytes` once done with them); the byte after the last one delivered.
async function leerTramo({ r, inicio, fin }, alTrozo) {
  let at = inicio;
  const lector = r.body.getReader();
  try {
    for (;;) {
      const { done, value } = await lector.read();
      if (done) break;
      const n = value.length; // alTrozo may give the bytes' memory back (detach them)
      await alTrozo(value, at);
      at += n;
    }
  } catch (e) {
    if (e instanceof ErrorApertura) throw e;
    throw new ErrorApertura("red", e && e.message);
  }
  if (Number.isFinite(fin) && at !== fin) throw new ErrorApertura("red", "descarga incompleta");
  return at;
}

// Streams the object from byte `desde` on into `alTrozo(bytes, at)` (awaited), `tramo` bytes per
// request; `alInicio(inicio, total)` comes first, once the first reply's head says where its
// bytes start (0 when the server sent the whole object instead of the range: the caller starts
// over) and how large the object is (NaN when it does not say). Resolves with { desde, total }.
// A broken connection rejects with ErrorApertura("red"); what arrived before stays delivered.
export async function descargarDesde(config, id, desde, alTrozo, alInicio = () => {}, tramo = TRAMO_POR_DEFECTO) {
  if (!(tramo > 0)) throw new Error("the range size must be positive");
  const pedir = (a) => {
    const control = new AbortController();
    const respuesta = pedirTramo(config, id, a, a + tramo, control.signal);
    respuesta.catch(() => {}); // awaited below, or abandoned together with its request
    return { respuesta, control };
  };
  let siguiente = null;
  try {
    let tramoActual = await pedir(desde).respuesta;
    const { inicio, total } = tramoActual;
    alInicio(inicio, total);
    for (;;) {
      const fin = tramoActual.fin;
      siguiente = Number.isFinite(total) && fin < total ? pedir(fin) : null;
      const at = await leerTramo(tramoActual, alTrozo);
      if (!siguiente) return { desde: inicio, total: Number.isFinite(total) ? total : at };
      tramoActual = await siguiente.respuesta;
      siguiente = null;
      if (tramoActual.inicio !== fin || tramoActual.total !== total) {
        throw new ErrorApertura("servidor", "rango inesperado");
      }
    }
  } finally {
    siguiente?.control.abort();
  }
}

function reservar(bytes) {
  try {
    return new Uint8Array(bytes);
  } catch (e) {
    throw new ErrorApertura("demasiado_grande", e && e.message);
  }
}

// The package's bytes, read into one buffer of the announced size, for browsers without the
// origin-private file system. `alProgreso(leidos, total)` follows the download.
export async function descargar(config, id, tamanoEsperado, alProgreso = () => {}) {
  const r = await peticion(`${config.url}/storage/v1/object/authenticated/${BUCKET}/${id}`, {
    method: "GET",
    headers: cabeceras(config),
  });
  if (!r.ok) throw await refusalOf(r);
  const anunciado = Number(r.headers.get("Content-Length"));
  const total = Number.isFinite(anunciado) && anunciado > 0 ? anunciado : tamanoEsperado;
  let destino = reservar(total);
  let leidos = 0;
  const lector = r.body.getReader();
  try {
    for (;;) {
      const { done, value } = await lector.read();
      if (done) break;
      if (leidos + value.length > destino.length) {
        const mayor = reservar(Math.max(destino.length * 2, leidos + value.length));
        mayor.set(destino.subarray(0, leidos));
        destino = mayor;
      }
      destino.set(value, leidos);
      leidos += value.length;
      alProgreso(leidos, total);
    }
  } catch (e) {
    if (e instanceof ErrorApertura) throw e;
    throw new ErrorApertura("red", e && e.message);
  }
  return leidos === destino.length ? destino : destino.subarray(0, leidos);
}

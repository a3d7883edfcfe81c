// The receiving page: ID and key in, the decrypted file out, saved under a name the user picks.
// The package is staged in the browser's origin-private file system as it downloads and opened
// from there in a worker (descifrador.js), so that a wrong key, a reload or a broken download
// costs no second download; browsers without that file system open it in memory.

import * as almacen from "./almacen.js";
import * as ajustes from "./config.js";
import { ErrorApertura, descifrarPaquete, normalizarId, nombrePorDefecto, nombreSeguro }
  from "./paquete.js";
import { descargar, reclamar } from "./servidor.js";
import { vigilarEnlaces } from "./enlace.js";
import { iniciarVistaPrevia } from "./vista_previa.js";
import { vigilarResultado } from "./tras_abrir.js";
import { crearMarcas } from "./marcas.js";

const MENSAJES = {
  id_invalido: "El ID de seguimiento no es válido: debe tener la forma xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.",
  llave_vacia: "Escriba la llave maestra que le dio el remitente.",
  llave_invalida: "La llave maestra no es válida: revise que la ha copiado completa.",
  no_encontrado: "No existe ningún paquete con ese ID de seguimiento.",
  caducado: "Este paquete ha caducado: su tiempo de vida terminó y ya no se puede descargar.",
  agotado: "Este paquete ya se descargó las veces permitidas: ha alcanzado su límite de descargas.",
  revocado: "El remitente retiró este paquete.",
  no_disponible: "Este paquete ya no está disponible.",
  objeto_ausente: "El servidor no entregó el paquete: puede que se haya borrado o que el plazo para descargarlo haya terminado.",
  llave_incorrecta: "Llave incorrecta o paquete dañado: no se pudo descifrar. Revise la llave y vuelva a pulsar el botón; el paquete descargado se conserva en esta página.",
  red: "Error de red: no se pudo contactar con el servidor. Compruebe su conexión y vuelva a intentarlo.",
  servidor: "El servidor respondió con un error inesperado. Vuelva a intentarlo más tarde.",
  demasiado_grande: "El paquete es demasiado grande para abrirlo en este navegador (no hay memoria suficiente).",
  sin_webcrypto: "Este navegador no puede descifrar aquí: abra la página desde una dirección https.",
  sin_configurar: "La página no está configurada: falta la dirección o la clave del servidor en config.js.",
  guardado_cancelado: "Guardado cancelado: no se ha descargado nada.",
  guardado_fallido: "El archivo se descifró, pero el navegador no pudo guardarlo (puede ser demasiado grande para una descarga normal). Vuelva a pulsar el botón en los próximos minutos, o use un navegador con el diálogo «Guardar como» (Chrome o Edge de escritorio).",
  revocado: "El remitente retiró este paquete.",
  reutilizado: "El paquete ya estaba descargado en este navegador: se ha descifrado de nuevo sin gastar otra descarga.",
  sin_espacio: "El navegador no tiene espacio para guardar el paquete mientras se descifra. Libere espacio en el disco y vuelva a pulsar el botón.",
};

// Test and benchmark knobs, set by a script before the page's own: the piece size (a multiple
// of 16), the GHASH way ("webcrypto" or "js", see gcm_flujo.js), the bytes asked for in one
// request of a download (see servidor.js), and the rest of the worker's order (descifrador.js).
const entero = (v) => (Number.isInteger(v) && v > 0 ? v : undefined);
const TROZO = entero(globalThis.VELQUIN_TROZO) % 16 === 0 ? globalThis.VELQUIN_TROZO : undefined;
const TRAMO = entero(globalThis.VELQUIN_TRAMO);
const GHASH = globalThis.VELQUIN_GHASH === "js" ? "js" : "webcrypto";
const EN_VUELO = entero(globalThis.VELQUIN_EN_VUELO);
const REUNIR = entero(globalThis.VELQUIN_REUNIR);
const LOTE = entero(globalThis.VELQUIN_LOTE);

// Two choices the engines want the other way round, measured. Blink (Chromium's engine, the
// only one with a save dialog; known by navigator.userAgentData) copies a whole file into the
// save dialog's file several times faster than it takes streamed pieces (see descifrador.js),
// and keeps a hold of its own on buffers the page detaches, so that detaching them early only
// hides them from the collector (+550 MiB at 256 MiB, against +130 MiB when left to it); Firefox
// frees a detached buffer at once and reuses its pages (its AES-CTR ran 5 times faster).
const BLINK = Boolean(globalThis.navigator?.userAgentData);
const SOLTAR = typeof globalThis.VELQUIN_SOLTAR === "boolean" ? globalThis.VELQUIN_SOLTAR : !BLINK;
const DIALOGO = ["flujo", "copia"].includes(globalThis.VELQUIN_DIALOGO) ? globalThis.VELQUIN_DIALOGO
  : BLINK ? "copia" : "flujo";

const $ = (id) => document.getElementById(id);
const campoId = $("id_paquete");
const campoLlave = $("llave");
const campoNombre = $("nombre_archivo");
const boton = $("abrir");
const mensaje = $("mensaje");

// The package downloaded last, kept while its key is refused so that a corrected key opens
// it without a second download (the server counted the first one already).
let retenido = null; // { id, paquete: Uint8Array|null, lecturaHasta }

function configuracion() {
  const url = String(ajustes.SUPABASE_URL || "").replace(/\/+$/, "");
  const key = String(ajustes.SUPABASE_KEY || "");
  if (!/^https?:\/\/[^<>\s]+$/.test(url) || !key || key.includes("<")) return null;
  return { url, key };
}

function mostrar(tipo, codigo, texto) {
  mensaje.hidden = false;
  mensaje.dataset.tipo = tipo;
  mensaje.dataset.codigo = codigo;
  mensaje.textContent = texto;
}

function mostrarError(e) {
  const codigo = e instanceof ErrorApertura && MENSAJES[e.codigo] ? e.codigo : "servidor";
  if (!(e instanceof ErrorApertura)) console.error(e);
  else if (e.message !== e.codigo) console.warn(`${e.codigo}: ${e.message}`);
  mostrar(codigo === "guardado_cancelado" ? "aviso" : "error", codigo, MENSAJES[codigo]);
}

const formatoMB = new Intl.NumberFormat("es-ES", { minimumFractionDigits: 1, maximumFractionDigits: 1 });
const mb = (bytes) => `${formatoMB.format(bytes / 1048576)} MB`;

function progreso(texto, fraccion) {
  $("progreso").hidden = false;
  $("progreso_texto").textContent = texto;
  if (fraccion !== undefined) {
    const pct = Math.round(Math.min(1, Math.max(0, fraccion)) * 100);
    $("barra_relleno").style.width = `${pct}%`;
    document.querySelector(".barra").setAttribute("aria-valuenow", String(pct));
  }
}

// Where the file goes: a save dialog where the browser has one (asked first, while the click
// still counts as the user's), otherwise a plain download under the chosen name.
async function elegirDestino(nombre) {
  if (typeof window.showSaveFilePicker !== "function") return { nombre, manejador: null };
  try {
    const manejador = await window.showSaveFilePicker({ suggestedName: nombre });
    return { nombre: manejador.name || nombre, manejador };
  } catch (e) {
    if (e && e.name === "AbortError") throw new ErrorApertura("guardado_cancelado");
    return { nombre, manejador: null };
  }
}

// The in-memory way, for browsers without the origin-private file system: the decrypted file
// as one blob download (or into the save dialog's file).
async function guardar(destino, claro) {
  if (destino.manejador) {
    const escritura = await destino.manejador.createWritable();
    try {
      await escritura.write(claro);
      await escritura.close();
    } catch (e) {
      await escritura.abort().catch(() => {});
      throw new ErrorApertura("guardado_fallido", e && e.message);
    }
    return;
  }
  const blob = new Blob([claro], { type: "application/octet-stream" });
  // The browser keeps blobs in a store of its own with a size limit; a blob it could not store
  // cannot be read, and its download would fail without a word to the page.
  if (blob.size > 0) {
    try {
      await blob.slice(blob.size - 1).arrayBuffer();
    } catch (e) {
      throw new ErrorApertura("guardado_fallido", e && e.message);
    }
  }
  ofrecerDescarga(blob, destino.nombre);
}

function ofrecerDescarga(blob, nombre) {
  const url = URL.createObjectURL(blob);
  const enlace = document.createElement("a");
  enlace.href = url;
  enlace.download = nombre;
  enlace.hidden = true;
  document.body.append(enlace);
  enlace.click();
  enlace.remove();
  // The download reads the blob after the click returns; let it go once it surely started.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function obtenerPaquete(config, id) {
  if (retenido && retenido.id === id && retenido.paquete) return retenido.paquete;
  // A claim already counted for this ID still lets the object be read for a while: reuse it
  // after a broken download instead of spending a second download.
  let reclamo = retenido && retenido.id === id && retenido.lecturaHasta > Date.now() ? retenido : null;
  if (!reclamo) {
    progreso("Comprobando el paquete…", 0);
    const r = await reclamar(config, id);
    reclamo = { id, paquete: null, lecturaHasta: r.lecturaHasta, tamanoBytes: r.tamanoBytes };
    retenido = reclamo;
  }
  const paquete = await descargar(config, id, reclamo.tamanoBytes || 0, (leidos, total) =>
    progreso(`Descargando ${mb(leidos)} de ${mb(total)}`, total ? leidos / total : 0));
  reclamo.paquete = paquete;
  return paquete;
}

async function abrirEnMemoria(config, id, llave, destino) {
  let paquete = await obtenerPaquete(config, id);
  progreso("Descifrando…", 1);
  const claro = await descifrarPaquete(paquete, llave);
  // The package is no longer needed: let it go before the saved copy is made, but keep the
  // claim's read window, so that a failed save can be retried without a second claim.
  paquete = null;
  if (retenido) retenido.paquete = null;
  progreso("Guardando…", 1);
  await guardar(destino, claro);
  retenido = null;
  return { bytes: claro.length, reutilizado: false };
}

// Timing marks of the last opening (marcas.js), where the benchmark reads them.
let marcas = crearMarcas();
function publicarMarcas(delTrabajador) {
  globalThis.VELQUIN_MARCAS = { pagina: marcas.datos(), trabajador: delTrabajador || null };
}

// A fresh worker for one opening.
function nuevoTrabajador() {
  marcas.marcar("trabajador_creado");
  return new Worker(new URL("./descifrador.js", import.meta.url), { type: "module" });
}

// One order to a fresh worker; resolves with its answer, ErrorApertura on its error; the
// worker ends either way.
function trabajo(trabajador, orden, alMensaje = () => {}) {
  return new Promise((resolver, rechazar) => {
    trabajador.onmessage = (e) => {
      const m = e.data;
      if (m.tipo === "hecho") {
        marcas.marcar("trabajador_hecho");
        publicarMarcas(m.marcas);
        resolver(m);
      }
      else if (m.tipo === "error") rechazar(new ErrorApertura(m.codigo, m.detalle));
      else alMensaje(m);
    };
    trabajador.onerror = (e) => rechazar(new Error(e.message || "worker failed"));
    trabajador.postMessage(orden);
  }).finally(() => trabajador.terminate());
}

const QUOTA = (e) => e && (e.name === "QuotaExceededError" || /quota/i.test(e.message || ""));

// The package's record in the browser's staging folder, after a new claim when nothing staged
// can be used: { ficha, reutilizado } (reutilizado: the whole package is staged already).
async function prepararPaquete(dir, config, id) {
  let ficha = await almacen.leerFicha(dir, id);
  if (ficha && !(ficha.expiraEn > Date.now())) {
    await almacen.borrarPaquete(dir, id);
    ficha = null;
  }
  if (ficha && ficha.completo && (await almacen.bytesPreparados(dir, id)) === ficha.total) {
    return { ficha, reutilizado: true };
  }
  // A minute's margin: a read that starts just before the window closes would be refused.
  if (!ficha || !(ficha.lecturaHasta > Date.now() + 60000)) {
    if (!ficha) await almacen.borrarPaquete(dir, id);
    progreso("Comprobando el paquete…", 0);
    marcas.marcar("reclamo");
    const r = await reclamar(config, id);
    marcas.marcar("reclamado");
    ficha = { id, total: r.tamanoBytes, expiraEn: r.expiraEn, lecturaHasta: r.lecturaHasta, completo: false };
    await almacen.guardarFicha(dir, ficha);
    marcas.marcar("ficha_guardada");
  }
  return { ficha, reutilizado: false };
}

// Downloads what is missing of the package into the staging folder and opens it in the worker
// a piece behind the download.
async function abrirDesdeAlmacen(dir, config, id, llave, destino) {
  const { ficha, reutilizado } = await prepararPaquete(dir, config, id);
  await almacen.borrarClaro(dir, id);
  const trabajador = nuevoTrabajador();
  const aviso = reutilizado ? MENSAJES.reutilizado : "Descifrando…";
  progreso(aviso, 0);
  let desde = 0;
  let descargado = reutilizado;
  let guardarFicha = Promise.resolve();
  const orden = {
    orden: "abrir", config, id, total: ficha.total, descargar: !reutilizado, llave,
    manejador: destino.manejador, trozo: TROZO, ghash: GHASH, tramo: TRAMO, enVuelo: EN_VUELO,
    soltar: SOLTAR, lote: LOTE, dialogo: DIALOGO, reunirBytes: REUNIR,
  };
  const r = await trabajo(trabajador, orden, (m) => {
    if (m.tipo === "reanuda") {
      desde = m.desde;
    } else if (m.tipo === "descargado") {
      descargado = true;
      ficha.total = m.total;
      ficha.completo = true;
      guardarFicha = almacen.guardarFicha(dir, ficha);
    } else if (m.tipo === "progreso" && m.fase === "descarga" && !descargado) {
      const texto = desde > 0 ? `Reanudando la descarga: ${mb(m.hechos)} de ${mb(m.total)}`
        : `Descargando ${mb(m.hechos)} de ${mb(m.total)}`;
      progreso(texto, m.total ? m.hechos / m.total : 0);
    } else if (m.tipo === "progreso" && m.fase === "descifrado" && descargado) {
      progreso(aviso, m.total ? m.hechos / m.total : 1);
    }
  }).finally(() => guardarFicha);
  if (!destino.manejador) {
    const claro = await almacen.archivoClaro(dir, id);
    if (!claro) throw new ErrorApertura("guardado_fallido", "sin archivo");
    // Typed, so that the browser adds no extension of its own guessing.
    ofrecerDescarga(new Blob([claro], { type: "application/octet-stream" }), destino.nombre);
    marcas.marcar("ofrecido");
    // The download reads the file after the click: it goes once that surely ended (or at a
    // later load of the page, if this one closes first).
    setTimeout(() => almacen.borrarClaro(dir, id).catch(() => {}), 120000 + claro.size / 10000);
  }
  // The file is saved by now: a staged package that cannot be removed is not the user's
  // failure, and the sweep at a later load removes it once the package is over.
  await almacen.borrarPaquete(dir, id).catch((e) => {
    console.warn("velquin: el paquete descargado no se ha podido quitar del almacén", e);
  });
  marcas.marcar("paquete_borrado");
  return { bytes: r.bytes, reutilizado };
}

// One opening per package at a time, across this browser's tabs.
function enExclusiva(id, tarea) {
  if (!navigator.locks) return tarea();
  return navigator.locks.request(`velquin-${id}`, tarea);
}

async function abrir(evento) {
  evento.preventDefault();
  mensaje.hidden = true;
  const id = normalizarId(campoId.value);
  if (!id) return mostrarError(new ErrorApertura("id_invalido"));
  const llave = campoLlave.value.trim();
  if (!llave) return mostrarError(new ErrorApertura("llave_vacia"));
  const config = configuracion();
  if (!config) return mostrarError(new ErrorApertura("sin_configurar"));
  if (!globalThis.crypto || !globalThis.crypto.subtle) {
    return mostrarError(new ErrorApertura("sin_webcrypto"));
  }

  boton.disabled = true;
  marcas = crearMarcas();
  marcas.marcar("clic");
  try {
    const destino = await elegirDestino(nombreSeguro(campoNombre.value, id));
    marcas.marcar("destino");
    const dir = await almacen.carpeta();
    marcas.marcar("carpeta");
    const r = await enExclusiva(id, () => (dir
      ? abrirDesdeAlmacen(dir, config, id, llave, destino)
      : abrirEnMemoria(config, id, llave, destino)));
    marcas.marcar("fin");
    publicarMarcas(globalThis.VELQUIN_MARCAS?.trabajador);
    progreso(`Listo: ${mb(r.bytes)}`, 1);
    mostrar("ok", "guardado", `Paquete descifrado y guardado como «${destino.nombre}».` +
      (r.reutilizado ? ` ${MENSAJES.reutilizado}` : ""));
  } catch (e) {
    mostrarError(QUOTA(e) ? new ErrorApertura("sin_espacio", e.message) : e);
  } finally {
    boton.disabled = false;
  }
}

campoId.addEventListener("input", () => {
  const id = normalizarId(campoId.value);
  campoNombre.placeholder = nombrePorDefecto(id || "xxxxxxxx");
});

$("mostrar_llave").addEventListener("click", (e) => {
  const visible = campoLlave.type === "password";
  campoLlave.type = visible ? "text" : "password";
  e.currentTarget.setAttribute("aria-pressed", String(visible));
  e.currentTarget.textContent = visible ? "Ocultar" : "Mostrar";
  e.currentTarget.setAttribute("aria-label", visible ? "Ocultar la llave" : "Mostrar la llave");
});

$("formulario").addEventListener("submit", abrir);

// Whether the package is staged here so that it opens without a claim: whole, or with its
// claim's read window still open for the rest.
async function copiaLocal(id) {
  const dir = await almacen.carpeta();
  const ficha = dir && (await almacen.leerFicha(dir, id));
  if (!ficha || !(ficha.expiraEn > Date.now())) return false;
  return ficha.completo || ficha.lecturaHasta > Date.now() + 60000;
}

// The link's fragment, the preview before the button, and what follows an outcome.
const vistaPrevia = iniciarVistaPrevia({
  config: configuracion(), campoId, boton, zona: $("vista_previa"), formulario: $("formulario"),
  copiaLocal,
});
vigilarResultado({ mensaje, campoLlave, botonMostrar: $("mostrar_llave"), progreso: $("progreso") });
vigilarEnlaces({ campoId, campoLlave, campoNombre }, (datos) => vistaPrevia.desdeEnlace(datos));

// Staged packages past their expiry and opened files left from an earlier visit go now.
almacen.carpeta()
  .then((dir) => dir && almacen.limpiar(dir))
  .catch((e) => console.error(e))
  .finally(() => { document.documentElement.dataset.listo = "1"; });

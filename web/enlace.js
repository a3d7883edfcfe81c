// The link the sender hands over: this page's address with a fragment that holds the package
// ID, the access key (left out of a link without key) and the file's name,
//
//   #id=<package ID>&llave=<access key>&nombre=<file name, percent-encoded UTF-8>
//
// A fragment never travels to a server, and the page takes it out of the address bar and the
// history entry as soon as it has read it, so the key does not stay where the browser keeps
// addresses. Reading it claims nothing: only the button does. leerFragmento() has no DOM, so
// it also runs under Node.

import { normalizarId, nombreSeguro } from "./paquete.js";

// Longer fragments are not links this program makes; they are dropped unread.
export const LARGO_MAXIMO_FRAGMENTO = 4096;
// File names longer than this (in characters) are dropped; most file systems stop at 255 bytes.
export const LARGO_MAXIMO_NOMBRE = 255;
const PATRON_LLAVE = /^[A-Za-z0-9]{16}$/;
// Characters that reorder or hide text: in a name from a link they could make "x.exe" look like
// another extension.
const CONTROLES_DE_TEXTO = /[\u200b-\u200f\u202a-\u202e\u2066-\u2069\ufeff]/g;

// { id, llave, nombre, danado }: each field the valid value or null; `danado` when the fragment
// had something of a link that could not be used. An empty fragment is no link at all.
export function leerFragmento(fragmento) {
  const texto = String(fragmento || "").replace(/^#/, "");
  const vacio = { id: null, llave: null, nombre: null, danado: false };
  if (!texto) return vacio;
  if (texto.length > LARGO_MAXIMO_FRAGMENTO) return { ...vacio, danado: true };
  // Links are made with every '+' percent-encoded, so a bare '+' is a plus someone typed,
  // not a space.
  const campos = new URLSearchParams(texto.replace(/\+/g, "%2B"));
  const id = campos.has("id") ? normalizarId(campos.get("id")) : null;
  const llaveTexto = campos.get("llave");
  const llave = llaveTexto !== null && PATRON_LLAVE.test(llaveTexto) ? llaveTexto : null;
  const nombre = limpiarNombre(campos.get("nombre"), id);
  const danado =
    !id ||
    (llaveTexto !== null && !llave) ||
    (campos.get("nombre") !== null && campos.get("nombre") !== "" && !nombre);
  return { id, llave: id ? llave : null, nombre: id ? nombre : null, danado };
}

function limpiarNombre(texto, id) {
  if (texto === null || texto === "") return null;
  // U+FFFD stands where the percent-encoding was not valid UTF-8.
  if (texto.length > LARGO_MAXIMO_NOMBRE || texto.includes("\ufffd")) return null;
  const sinControles = texto.replace(CONTROLES_DE_TEXTO, "");
  if (!sinControles.trim()) return null;
  const limpio = nombreSeguro(sinControles, id || "");
  return /^[.\s_]*$/.test(limpio) ? null : limpio;
}

// Reads the address's fragment into the fields, then takes it out of the address bar and the
// current history entry. Fields with an input listener learn of the new values. Returns what
// leerFragmento() found.
export function aplicarEnlace({ campoId, campoLlave, campoNombre }, { ventana = window } = {}) {
  const fragmento = ventana.location.hash;
  if (!fragmento || fragmento === "#") return leerFragmento("");
  const datos = leerFragmento(fragmento);
  const { pathname, search } = ventana.location;
  ventana.history.replaceState(ventana.history.state, "", pathname + search);
  if (!datos.id) return datos;
  campoId.value = datos.id;
  campoLlave.value = datos.llave || "";
  campoNombre.value = datos.nombre || "";
  for (const campo of [campoId, campoLlave, campoNombre]) {
    campo.dispatchEvent(new Event("input", { bubbles: true }));
  }
  (datos.llave ? ventana.document.getElementById("abrir") : campoLlave)?.focus();
  return datos;
}

// aplicarEnlace() now, and again whenever a link is pasted into the address bar of this same
// page (only the fragment changes, so the browser does not load the page again).
export function vigilarEnlaces(campos, alLeer = () => {}, { ventana = window } = {}) {
  const leer = () => alLeer(aplicarEnlace(campos, { ventana }));
  ventana.addEventListener("hashchange", leer);
  leer();
}

// Packages staged in the browser's origin-private file system (OPFS), one folder for this page:
//   ID.vqn    the package's bytes as downloaded so far (the ciphertext: useless without the key)
//   ID.json   its record { id, total, expiraEn, lecturaHasta, completo } (times in ms)
//   ID.claro  the opened file, only between a tag that checked and the download that takes it
// The key is never stored. No DOM here: the worker uses it too.

const CARPETA = "velquin-paquetes";
// An opened file is offered as a download and then left for the browser to read; one older
// than this is removed when the page loads.
const VIDA_CLARO_MS = 10 * 60 * 1000;

export const nombreCifrado = (id) => `${id}.vqn`;
export const nombreFicha = (id) => `${id}.json`;
export const nombreClaro = (id) => `${id}.claro`;

// The page's folder, or null where the browser has no OPFS (Firefox's private windows, for one).
export async function carpeta() {
  try {
    if (!globalThis.navigator?.storage?.getDirectory) return null;
    const raiz = await navigator.storage.getDirectory();
    return await raiz.getDirectoryHandle(CARPETA, { create: true });
  } catch (e) {
    return null;
  }
}

async function archivo(dir, nombre) {
  try {
    return await (await dir.getFileHandle(nombre)).getFile();
  } catch (e) {
    if (e && e.name === "NotFoundError") return null;
    throw e;
  }
}

async function borrar(dir, nombre) {
  try {
    await dir.removeEntry(nombre);
  } catch (e) {
    if (!e || e.name !== "NotFoundError") throw e;
  }
}

export async function leerFicha(dir, id) {
  const f = await archivo(dir, nombreFicha(id));
  if (!f) return null;
  try {
    const ficha = JSON.parse(await f.text());
    return ficha && ficha.id === id ? ficha : null;
  } catch (e) {
    return null;
  }
}

export async function guardarFicha(dir, ficha) {
  const h = await dir.getFileHandle(nombreFicha(ficha.id), { create: true });
  const w = await h.createWritable();
  await w.write(JSON.stringify(ficha));
  await w.close();
}

// Bytes of the package staged so far.
export async function bytesPreparados(dir, id) {
  const f = await archivo(dir, nombreCifrado(id));
  return f ? f.size : 0;
}

export async function borrarPaquete(dir, id) {
  await borrar(dir, nombreCifrado(id));
  await borrar(dir, nombreFicha(id));
}

export async function borrarClaro(dir, id) {
  await borrar(dir, nombreClaro(id));
}

// The opened file, for a download (a File backed by the OPFS file, never read into memory).
export async function archivoClaro(dir, id) {
  return archivo(dir, nombreClaro(id));
}

// Removes packages past their expiry, files without a record, and opened files left from an
// earlier visit. A file another tab is using stays for its next load.
export async function limpiar(dir, ahora = Date.now()) {
  const nombres = [];
  for await (const nombre of dir.keys()) nombres.push(nombre);
  const ids = new Set(nombres.map((n) => n.replace(/\.(vqn|json|claro)$/, "")));
  for (const id of ids) {
    try {
      const ficha = await leerFicha(dir, id);
      if (!ficha || !(ficha.expiraEn > ahora)) await borrarPaquete(dir, id);
      const claro = await archivo(dir, nombreClaro(id));
      if (claro && ahora - claro.lastModified > VIDA_CLARO_MS) await borrarClaro(dir, id);
    } catch (e) {
      /* in use by another tab: left for a later load */
    }
  }
  for (const n of nombres) {
    if (!/\.(vqn|json|claro)$/.test(n)) await borrar(dir, n).catch(() => {});
  }
}

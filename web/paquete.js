// Opening a sealed package: nonce (12 bytes) | AES-256-GCM ciphertext | tag (16 bytes), no
// associated data, under the AES key made from the access key. No DOM here, so the module
// also runs under Node.

export const BYTES_NONCE = 12;
export const BYTES_TAG = 16;
export const BYTES_EXTRA = BYTES_NONCE + BYTES_TAG;

// A failure the page shows to the user; `codigo` picks the message.
export class ErrorApertura extends Error {
  constructor(codigo, detalle = "") {
    super(detalle || codigo);
    this.name = "ErrorApertura";
    this.codigo = codigo;
  }
}

const PATRON_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

// The package ID in its canonical lower-case form, or null when the text is not one.
export function normalizarId(texto) {
  const id = String(texto).trim().toLowerCase();
  return PATRON_ID.test(id) ? id : null;
}

// "archivo-" and the first 8 characters of the ID: the server never learns the file's name.
export function nombrePorDefecto(id) {
  return `archivo-${String(id).slice(0, 8)}`;
}

// A file name the user typed, without folders or control characters; the default when empty.
export function nombreSeguro(texto, id) {
  const limpio = String(texto)
    .replace(/[\u0000-\u001f\u007f/\\]/g, "_")
    .trim()
    .replace(/^\.+/, "");
  return limpio || nombrePorDefecto(id);
}

// The AES key: the access key padded with spaces to 32 characters, its first 32 characters,
// as UTF-8, which must be exactly 32 bytes.
export function llaveAes(textoLlave) {
  const caracteres = Array.from(String(textoLlave));
  while (caracteres.length < 32) caracteres.push(" ");
  const bytes = new TextEncoder().encode(caracteres.slice(0, 32).join(""));
  if (bytes.length !== 32) throw new ErrorApertura("llave_invalida");
  return bytes;
}

// The file inside the package; ErrorApertura("llave_incorrecta") when the tag is refused
// (wrong key or damaged package, which AES-GCM cannot tell apart).
export async function descifrarPaquete(paquete, textoLlave, sutil = globalThis.crypto?.subtle) {
  if (!sutil) throw new ErrorApertura("sin_webcrypto");
  const bytesLlave = llaveAes(textoLlave);
  if (paquete.length < BYTES_EXTRA) throw new ErrorApertura("llave_incorrecta", "paquete corto");
  const llave = await sutil.importKey("raw", bytesLlave, { name: "AES-GCM" }, false, ["decrypt"]);
  try {
    const claro = await sutil.decrypt(
      { name: "AES-GCM", iv: paquete.subarray(0, BYTES_NONCE), tagLength: 128 },
      llave,
      paquete.subarray(BYTES_NONCE),
    );
    return new Uint8Array(claro);
  } catch (e) {
    if (e && e.name === "OperationError") throw new ErrorApertura("llave_incorrecta");
    throw e;
  }
}

// What the page says about a package before its one download is spent: the file's size, when
// it expires (local time) and how many downloads are left, or why it cannot be opened. It asks
// the server's look-up, which reads only, as soon as the ID field holds a valid ID (typed input
// waits for a pause); an answer for an ID the field no longer holds is thrown away.

import { BYTES_EXTRA, normalizarId } from "./paquete.js";

const FUNCION_CONSULTA = "consultar_paquete";
const RETRASO_TECLEO_MS = 350;

const TEXTOS = {
  no_encontrado: "No existe ningún paquete con ese ID de seguimiento.",
  caducado: "Este paquete ha caducado: su tiempo de vida terminó y ya no se puede descargar.",
  agotado: "Este paquete ya se descargó las veces permitidas: ha alcanzado su límite de descargas.",
  revocado: "El remitente retiró este paquete.",
  no_disponible: "Este paquete ya no está disponible.",
  red: "No se pudo consultar el paquete (error de red). Puede pulsar el botón igualmente.",
  servidor: "No se pudo consultar el estado del paquete en el servidor. Puede pulsar el botón igualmente.",
  enlace_danado: "El enlace está incompleto o dañado: compruebe el ID de seguimiento y escriba la llave maestra a mano.",
  copia_local: "Este navegador ya tiene este paquete: se abrirá sin gastar otra descarga.",
};

// States that leave nothing to open: the button is switched off while the field shows one.
const CERRADOS = new Set(["no_encontrado", "caducado", "agotado", "revocado", "no_disponible"]);

const formatoDecimal = new Intl.NumberFormat("es-ES", { minimumFractionDigits: 1, maximumFractionDigits: 1 });

// "0 bytes", "1 byte", "900 bytes", "4,0 KB", "64,0 MB", "1,0 GB" (units of 1024).
export function formatoTamano(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < 1024) return `${n} ${n === 1 ? "byte" : "bytes"}`;
  const unidades = ["KB", "MB", "GB"];
  let valor = n / 1024;
  let i = 0;
  while (valor >= 1024 && i < unidades.length - 1) {
    valor /= 1024;
    i += 1;
  }
  return `${formatoDecimal.format(valor)} ${unidades[i]}`;
}

// "caduca el 18/12/2026 a las 15:25" ("caducó el …" once past), in this browser's time zone.
export function formatoCaducidad(fecha, ahora = Date.now()) {
  const d = (n) => String(n).padStart(2, "0");
  return `${fecha.getTime() <= ahora ? "caducó" : "caduca"} el ${d(fecha.getDate())}/${d(fecha.getMonth() + 1)}/${fecha.getFullYear()} ` +
    `a las ${d(fecha.getHours())}:${d(fecha.getMinutes())}`;
}

export function textoRestantes(n) {
  return n === 1 ? "1 descarga restante" : `${n} descargas restantes`;
}

// Which of the states above a look-up's answer is; "disponible" when it can be opened.
export function estadoDeConsulta(respuesta) {
  if (!respuesta || respuesta.encontrado !== true) return "no_encontrado";
  if (respuesta.estado === "caducado" || Date.parse(respuesta.expira_en) <= Date.now()) return "caducado";
  if (respuesta.estado === "revocado") return "revocado";
  if (respuesta.estado === "agotado" || !(Number(respuesta.descargas_restantes) > 0)) return "agotado";
  if (respuesta.estado !== "activo") return "no_disponible";
  return "disponible";
}

async function consultar(config, id, senal) {
  let r;
  try {
    r = await fetch(`${config.url}/rest/v1/rpc/${FUNCION_CONSULTA}`, {
      method: "POST",
      headers: {
        apikey: config.key,
        Authorization: `Bearer ${config.key}`,
        "Content-Type": "application/json",
      },
      body: JSON.stringify({ p_id: id }),
      cache: "no-store",
      credentials: "omit",
      signal: senal,
    });
  } catch (e) {
    if (e && e.name === "AbortError") throw e;
    return { problema: "red" };
  }
  if (!r.ok) return { problema: "servidor" };
  try {
    return { respuesta: await r.json() };
  } catch (e) {
    return { problema: "servidor" };
  }
}

// Starts the preview in `zona` for the ID in `campoId`; pressing the button (submitting
// `formulario`) takes it away, since it spoke of the package before the press. `copiaLocal(id)`
// says whether this browser already holds the package, so that a package with no downloads
// left can still be opened from it. Returns { consultar(id), desdeEnlace(datos), olvidar() }.
export function iniciarVistaPrevia({ config, campoId, boton, zona, formulario, copiaLocal = async () => false }) {
  let nota = null; // a line about the link the ID came from, kept while the ID stays
  let turno = 0; // the newest look-up; answers of older ones are dropped
  let enCurso = null;
  let espera = null;
  let mostrado = null; // the ID the zone speaks of
  let bloqueado = false; // whether the button is off because of the preview

  function liberarBoton() {
    if (bloqueado) boton.disabled = false;
    bloqueado = false;
  }

  function pintar(estado, lineas) {
    zona.hidden = false;
    zona.dataset.estado = estado;
    const todas = nota ? [["problema", nota], ...lineas] : lineas;
    zona.replaceChildren(...todas.map(([clase, texto]) => {
      const p = document.createElement("p");
      if (clase) p.className = clase;
      p.textContent = texto;
      return p;
    }));
  }

  function ocultar() {
    zona.hidden = true;
    zona.replaceChildren();
    delete zona.dataset.estado;
    mostrado = null;
  }

  function cancelar() {
    turno += 1;
    clearTimeout(espera);
    espera = null;
    enCurso?.abort();
    enCurso = null;
  }

  async function lanzar(id) {
    cancelar();
    const mio = turno;
    const control = new AbortController();
    enCurso = control;
    mostrado = id;
    liberarBoton();
    if (!config) return ocultar();
    pintar("cargando", [["", "Consultando el paquete…"]]);
    let resultado;
    try {
      resultado = await consultar(config, id, control.signal);
    } catch (e) {
      return; // cancelled: a newer look-up owns the zone
    }
    if (mio !== turno) return;
    enCurso = null;
    if (resultado.problema) return pintar("error", [["", TEXTOS[resultado.problema]]]);
    const r = resultado.respuesta;
    const estado = estadoDeConsulta(r);
    const datos = [];
    if (r && r.encontrado === true) {
      const tamano = formatoTamano(Math.max(0, Number(r.tamano_bytes) - BYTES_EXTRA));
      const caduca = new Date(r.expira_en);
      datos.push(["", `Archivo de ${tamano} · ${Number.isNaN(caduca.getTime()) ? "caducidad desconocida" : formatoCaducidad(caduca)}`]);
    }
    if (estado === "disponible") {
      const n = Number(r.descargas_restantes);
      return pintar(estado, [
        ...datos,
        ["", textoRestantes(n)],
        ["aviso", `Al pulsar «${boton.textContent.trim()}» se gasta una descarga${n === 1 ? ": es la única" : ""}.`],
      ]);
    }
    if (estado === "agotado" && (await copiaLocal(id).catch(() => false))) {
      if (mio !== turno) return;
      return pintar("copia_local", [...datos, ["", TEXTOS.copia_local]]);
    }
    if (mio !== turno) return;
    pintar(estado, [...datos, ["problema", TEXTOS[estado]]]);
    if (CERRADOS.has(estado) && !boton.disabled) {
      boton.disabled = true;
      bloqueado = true;
    }
  }

  campoId.addEventListener("input", () => {
    const id = normalizarId(campoId.value);
    if (id === mostrado && id) return;
    nota = null;
    cancelar();
    liberarBoton();
    if (!id) return ocultar();
    espera = setTimeout(() => lanzar(id), RETRASO_TECLEO_MS);
  });

  function olvidar() {
    nota = null;
    cancelar();
    liberarBoton();
    ocultar();
  }
  formulario?.addEventListener("submit", olvidar);

  return {
    consultar: (id) => lanzar(id),
    // What aplicarEnlace() found: the look-up for its ID, and a word when the link was damaged.
    desdeEnlace({ id, danado }) {
      if (!id && !danado) return;
      olvidar();
      nota = danado ? TEXTOS.enlace_danado : null;
      if (id) return lanzar(id);
      pintar("enlace_danado", []);
    },
    olvidar,
  };
}

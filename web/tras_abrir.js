// What follows the outcome of an opening, whoever showed it: the page's message element
// (#mensaje, with data-tipo "ok", "aviso" or "error") is watched, so the open flow only has to
// show its message.
//   - "ok": the key leaves its field (and is masked again); nothing of it stays on the page.
//   - "error": the progress bar goes away, and the message is announced as an alert.

export function limpiarLlave(campoLlave, botonMostrar) {
  campoLlave.value = "";
  campoLlave.type = "password";
  if (botonMostrar) {
    botonMostrar.setAttribute("aria-pressed", "false");
    botonMostrar.textContent = "Mostrar";
    botonMostrar.setAttribute("aria-label", "Mostrar la llave");
  }
}

export function vigilarResultado({ mensaje, campoLlave, botonMostrar, progreso }) {
  const alCambiar = () => {
    if (mensaje.hidden) return;
    const tipo = mensaje.dataset.tipo;
    // Errors interrupt what a screen reader is saying; the rest waits its turn.
    const rol = tipo === "error" ? "alert" : "status";
    if (mensaje.getAttribute("role") !== rol) mensaje.setAttribute("role", rol);
    if (tipo === "ok") limpiarLlave(campoLlave, botonMostrar);
    if (tipo === "error" && progreso) progreso.hidden = true;
  };
  new MutationObserver(alCambiar).observe(mensaje, {
    attributes: true,
    attributeFilter: ["hidden", "data-tipo", "data-codigo"],
    childList: true,
    characterData: true,
    subtree: true,
  });
}

// Timing marks of an opening, for the benchmark: a point in time (ms on one clock shared by the
// page and its worker: performance.timeOrigin + performance.now()) the first time each name is
// marked, and sums of durations. They describe the page's own work only (no key, no data) and
// are kept in memory for the tab's life, where the benchmark reads them
// (globalThis.VELQUIN_MARCAS). No DOM here: the worker keeps its own and sends them with its
// answer.

const ahora = () => performance.timeOrigin + performance.now();

export function crearMarcas() {
  const puntos = {};
  const sumas = {};
  return {
    ahora,
    // The first time `nombre` happened.
    marcar(nombre) {
      if (!(nombre in puntos)) puntos[nombre] = ahora();
    },
    // Adds the time since `desde` (from ahora()) to the sum `nombre`.
    sumar(nombre, desde) {
      sumas[nombre] = (sumas[nombre] || 0) + (ahora() - desde);
    },
    // Adds the time a promise takes until it settles to `nombre`, and passes it on.
    async medir(nombre, promesa) {
      const t = ahora();
      try {
        return await promesa;
      } finally {
        this.sumar(nombre, t);
      }
    },
    datos() {
      return { puntos: { ...puntos }, sumas: { ...sumas } };
    },
  };
}

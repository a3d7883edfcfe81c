// The clean-up job's logic, a plain ES module that runs under Deno (the Edge Function in
// index.ts) and under Node (tests/limpieza): it asks the database for the packages that are
// over and removes their objects through the Storage API. Deleting rows of storage.objects in
// SQL instead would leave the stored bytes behind.
//
// The client must hold the service role key: only that role may call paquetes_terminados()
// and remove objects it does not own.

export const BUCKET = 'archivos-cifrados';
// Object names per removal request.
export const LOTE = 500;

// Options for createClient: a job keeps no session and refreshes no token.
export const OPCIONES_CLIENTE = {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
};

// Removes the objects of the packages that are over. Returns how many packages were listed and
// how many objects were removed, and writes one line saying so through `registrar`. Throws
// when the list or a removal is refused (a key that is not the service role's, for instance).
export async function limpiarPaquetes(cliente, { registrar = console.log } = {}) {
  const { data, error } = await cliente.rpc('paquetes_terminados');
  if (error) throw new Error(`paquetes_terminados rechazado: ${error.message}`);
  const ids = (data ?? []).map((fila) => fila.id);
  let eliminados = 0;
  for (let i = 0; i < ids.length; i += LOTE) {
    const { data: borrados, error: fallo } = await cliente.storage
      .from(BUCKET)
      .remove(ids.slice(i, i + LOTE));
    if (fallo) throw new Error(`borrado rechazado: ${fallo.message}`);
    eliminados += (borrados ?? []).length;
  }
  registrar(`caducar-paquetes: ${eliminados} objeto(s) eliminado(s) de ${ids.length} paquete(s) terminado(s)`);
  return { terminados: ids.length, eliminados };
}

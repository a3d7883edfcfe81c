// Scheduled Edge Function: removes the objects of packages that are over (see limpieza.mjs).
// Called on a schedule (pg_cron + pg_net, or the dashboard's Cron); see the README's hosted
// section. Its secrets: SUPABASE_URL and SUPABASE_SERVICE_ROLE_KEY (provided to every function),
// and CADUCAR_PAQUETES_SECRETO, which the caller must send in the x-velquin-secreto header.
import { createClient } from 'npm:@supabase/supabase-js@2.109.0';
import { limpiarPaquetes, OPCIONES_CLIENTE } from './limpieza.mjs';

Deno.serve(async (req: Request) => {
  const secreto = Deno.env.get('CADUCAR_PAQUETES_SECRETO') ?? '';
  if (secreto === '' || req.headers.get('x-velquin-secreto') !== secreto) {
    return new Response(JSON.stringify({ error: 'no autorizado' }), {
      status: 401,
      headers: { 'Content-Type': 'application/json' },
    });
  }
  const url = Deno.env.get('SUPABASE_URL');
  const clave = Deno.env.get('SUPABASE_SERVICE_ROLE_KEY');
  if (!url || !clave) {
    return new Response(JSON.stringify({ error: 'faltan SUPABASE_URL o SUPABASE_SERVICE_ROLE_KEY' }), {
      status: 500,
      headers: { 'Content-Type': 'application/json' },
    });
  }
  try {
    const resultado = await limpiarPaquetes(createClient(url, clave, OPCIONES_CLIENTE));
    return new Response(JSON.stringify(resultado), {
      headers: { 'Content-Type': 'application/json' },
    });
  } catch (e) {
    console.error(`caducar-paquetes: ${e instanceof Error ? e.message : String(e)}`);
    return new Response(JSON.stringify({ error: 'la limpieza falló' }), {
      status: 500,
      headers: { 'Content-Type': 'application/json' },
    });
  }
});

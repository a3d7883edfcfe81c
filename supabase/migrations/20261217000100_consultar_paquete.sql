-- The look-up before a claim: a package's public fields for anyone holding the project key. It
-- reads only, so a link preview or a second look spends nothing. Text that is not an ID and an
-- unknown ID get the same answer; a package past its expiry reads "caducado" whatever its row
-- still says.
--   {"encontrado": true, "estado": "...", "tamano_bytes": n, "expira_en": "...",
--    "descargas_restantes": n}   or   {"encontrado": false}
create or replace function public.consultar_paquete(p_id text)
returns json
language plpgsql
stable
security definer
set search_path = ''
as $$
declare
  fila public.archivos_seguros%rowtype;
begin
  if p_id is null
     or p_id !~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
    return json_build_object('encontrado', false);
  end if;
  select * into fila from public.archivos_seguros where id = p_id::uuid;
  if not found then
    return json_build_object('encontrado', false);
  end if;
  return json_build_object(
    'encontrado', true,
    'estado', case when fila.expira_en <= now() then 'caducado' else fila.estado end,
    'tamano_bytes', fila.tamano_bytes,
    'expira_en', fila.expira_en,
    'descargas_restantes', greatest(fila.limite_descargas - fila.descargas_actuales, 0));
end;
$$;
revoke all on function public.consultar_paquete(text) from public;
grant execute on function public.consultar_paquete(text) to anon, authenticated;

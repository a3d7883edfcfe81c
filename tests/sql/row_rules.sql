-- Who may do what with the packages' rows and objects: every line of row_rules.csv (role,
-- operation, outcome), tried on schema.sql as the hosted role would try it. The local backend's
-- test (tests/unit/backend_row_rules_test.cpp) checks the same file against the stand-in.
--   allowed: the operation takes effect (or sees what it asks for)
--   refused: the database answers with an error
--   hidden:  no error, but nothing is seen or changed
-- Run by schema_test.sh as the superuser, with row_rules.csv on its standard input.
\set ON_ERROR_STOP 1
\set QUIET 1

create temp table reglas (rol text, operacion text, resultado text);
\copy reglas from pstdin with (format csv, header)

-- One package per operation, so that none sees what another did; the objects belong to a user
-- other than the signed-in one below.
create temp table paquetes (operacion text primary key, id uuid not null);
insert into paquetes select operacion, gen_random_uuid() from (select distinct operacion from reglas) o;
insert into public.archivos_seguros (id, tamano_bytes, creado_en, expira_en, limite_descargas)
select id, 28, now(), now() + interval '1 hour', 100 from paquetes;
insert into storage.objects (bucket_id, name, owner)
select 'archivos-cifrados', id::text, '0d6c2a11-0000-4000-8000-00000000000a' from paquetes;
grant select on reglas, paquetes to anon, authenticated;

create function pg_temp.intento(rol text, operacion text, paquete uuid) returns text
language plpgsql as $$
declare
  n bigint;
  texto text;
begin
  if operacion = 'read_object_claimed' then
    perform public.reclamar_paquete(paquete);  -- as the superuser: only the claim's effect counts
  end if;
  execute format('set local role %I', rol);
  perform set_config('request.jwt.claims',
                     case when rol = 'authenticated'
                          then '{"sub":"5f0c8f4e-8a41-4d39-9d0e-0c7b1c2f9a10","role":"authenticated"}'
                          else '{"role":"anon"}' end, true);
  begin
    case operacion
      when 'select' then
        select count(*) into n from public.archivos_seguros;
      when 'insert' then
        insert into public.archivos_seguros (id, tamano_bytes, creado_en, expira_en)
        values (gen_random_uuid(), 28, now(), now() + interval '1 hour');
        get diagnostics n = row_count;
      when 'insert_returning' then
        insert into public.archivos_seguros (id, tamano_bytes, creado_en, expira_en)
        values (gen_random_uuid(), 28, now(), now() + interval '1 hour') returning id::text into texto;
        n := 1;
      when 'update' then
        update public.archivos_seguros set limite_descargas = 5 where id = paquete;
        get diagnostics n = row_count;
      when 'delete' then
        delete from public.archivos_seguros where id = paquete;
        get diagnostics n = row_count;
      when 'claim' then
        n := case when (public.reclamar_paquete(paquete) ->> 'permitido')::boolean then 1 else 0 end;
      when 'read_object_unclaimed', 'read_object_claimed' then
        select count(*) into n from storage.objects
         where bucket_id = 'archivos-cifrados' and name = paquete::text;
      else
        raise exception 'operación desconocida: %', operacion;
    end case;
  exception when insufficient_privilege then
    reset role;
    return 'refused';
  end;
  reset role;
  return case when n > 0 then 'allowed' else 'hidden' end;
end $$;

do $$
declare
  r record;
  visto text;
  fallos text := '';
begin
  for r in select g.rol, g.operacion, g.resultado, p.id
             from reglas g join paquetes p using (operacion) order by g.operacion, g.rol loop
    visto := pg_temp.intento(r.rol, r.operacion, r.id);
    raise notice '% % -> % (esperado %)', r.rol, r.operacion, visto, r.resultado;
    if visto <> r.resultado then
      fallos := fallos || format(E'\n  %s %s: %s, esperado %s', r.rol, r.operacion, visto, r.resultado);
    end if;
  end loop;
  if fallos <> '' then raise exception 'FALLO: reglas de filas:%', fallos; end if;
end $$;

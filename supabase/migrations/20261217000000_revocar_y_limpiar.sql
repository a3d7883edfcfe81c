-- Packages that are over (expired, revoked, or used up once the last claim's read window has
-- closed): their final state, the list the clean-up job removes objects from, revoking by the
-- package's owner, and the states the owner's vault asks for.
--
-- Objects are never deleted here: deleting rows of storage.objects in SQL leaves the stored
-- bytes behind. The scheduled function supabase/functions/caducar-paquetes asks
-- public.paquetes_terminados() with the service role key and removes the objects through the
-- Storage API.

-- ---------------------------------------------------------------------------------------------
-- The owner of each package whose object has been (or is about to be) removed, copied from
-- storage.objects, so that the owner can still ask about the package and revoke it afterwards.
create table if not exists velquin_interno.propietarios_paquetes (
  paquete_id uuid primary key references public.archivos_seguros (id) on delete cascade,
  propietario uuid not null
);
alter table velquin_interno.propietarios_paquetes enable row level security;
revoke all on velquin_interno.propietarios_paquetes from public, anon, authenticated;

-- The user whose token uploaded the package's object (or the one remembered once it went).
create or replace function velquin_interno.propietario_de(p_id uuid)
returns uuid
language sql
stable
security definer
set search_path = ''
as $$
  select coalesce(
    (select coalesce(o.owner, nullif(o.owner_id, '')::uuid) from storage.objects o
      where o.bucket_id = 'archivos-cifrados' and o.name = p_id::text),
    (select p.propietario from velquin_interno.propietarios_paquetes p where p.paquete_id = p_id));
$$;
revoke all on function velquin_interno.propietario_de(uuid) from public, anon, authenticated;

create or replace function velquin_interno.recordar_propietario(p_id uuid)
returns void
language sql
security definer
set search_path = ''
as $$
  insert into velquin_interno.propietarios_paquetes (paquete_id, propietario)
  select p_id, velquin_interno.propietario_de(p_id)
   where velquin_interno.propietario_de(p_id) is not null
  on conflict (paquete_id) do nothing;
$$;
revoke all on function velquin_interno.recordar_propietario(uuid) from public, anon, authenticated;

-- Packages that are over, with the state they end in. A download under way keeps its window,
-- even past the expiry it started before; a revoked package is over at once.
create or replace view velquin_interno.paquetes_terminados as
select a.id,
       case when a.estado = 'revocado' then 'revocado'
            when a.estado = 'agotado' or a.descargas_actuales >= a.limite_descargas then 'agotado'
            else 'caducado' end as estado_final
  from public.archivos_seguros a
 where a.estado = 'revocado'
    or ((a.estado in ('agotado', 'caducado') or a.descargas_actuales >= a.limite_descargas
         or a.expira_en <= now())
        and not exists (select 1 from velquin_interno.descargas_autorizadas d
                         where d.paquete_id = a.id and d.valido_hasta > now()));
revoke all on velquin_interno.paquetes_terminados from public, anon, authenticated;

-- ---------------------------------------------------------------------------------------------
-- The claim, as before, with a read window long enough for a slow link (never past the
-- package's expiry), the expiry in its answer, and revoked packages refused with their own reason.
--   {"permitido": true, "tamano_bytes": n, "lectura_hasta": "...", "expira_en": "..."} or
--   {"permitido": false, "motivo": "revocado"}
create or replace function public.reclamar_paquete(p_id uuid)
returns json
language plpgsql
volatile
security definer
set search_path = ''
as $$
declare
  fila public.archivos_seguros%rowtype;
  -- Long enough for 1 GiB over a 1 Mbit/s link (about 2.4 hours), resumed if it broke, but
  -- never past the package's expiry.
  hasta timestamptz := now() + interval '3 hours';
begin
  select * into fila from public.archivos_seguros where id = p_id for update;
  if not found then
    return json_build_object('permitido', false, 'motivo', 'no_encontrado');
  end if;
  if fila.estado = 'revocado' then
    return json_build_object('permitido', false, 'motivo', 'revocado');
  end if;
  if fila.expira_en <= now() or fila.estado = 'caducado' then
    update public.archivos_seguros set estado = 'caducado' where id = p_id and estado = 'activo';
    return json_build_object('permitido', false, 'motivo', 'caducado');
  end if;
  if fila.estado = 'agotado' or fila.descargas_actuales >= fila.limite_descargas then
    return json_build_object('permitido', false, 'motivo', 'agotado');
  end if;
  if fila.estado <> 'activo' then
    return json_build_object('permitido', false, 'motivo', 'no_disponible');
  end if;

  hasta := least(hasta, fila.expira_en);
  update public.archivos_seguros
     set descargas_actuales = descargas_actuales + 1,
         estado = case when descargas_actuales + 1 >= limite_descargas then 'agotado' else estado end
   where id = p_id;
  insert into velquin_interno.descargas_autorizadas (paquete_id, valido_hasta)
  values (p_id, hasta)
  on conflict (paquete_id) do update set valido_hasta = excluded.valido_hasta;
  return json_build_object('permitido', true, 'tamano_bytes', fila.tamano_bytes,
                           'lectura_hasta', hasta, 'expira_en', fila.expira_en);
end;
$$;
revoke all on function public.reclamar_paquete(uuid) from public;
grant execute on function public.reclamar_paquete(uuid) to anon, authenticated;

-- ---------------------------------------------------------------------------------------------
-- Revoking, by the package's owner only: the row says "revocado" at once and its read windows
-- close; the clean-up job removes the object. Someone else's package and a missing one get the
-- same answer, and nothing changes.
--   {"revocado": true} or {"revocado": false, "motivo": "no_autorizado" | "caducado" | "agotado"}
create or replace function public.revocar_paquete(p_id uuid)
returns json
language plpgsql
volatile
security definer
set search_path = ''
as $$
declare
  fila public.archivos_seguros%rowtype;
begin
  select * into fila from public.archivos_seguros where id = p_id for update;
  if not found or auth.uid() is null
     or velquin_interno.propietario_de(p_id) is distinct from auth.uid() then
    return json_build_object('revocado', false, 'motivo', 'no_autorizado');
  end if;
  if fila.estado <> 'revocado' then
    -- A package that is over already keeps the state that says how it ended.
    if (fila.estado = 'agotado' or fila.descargas_actuales >= fila.limite_descargas)
       and not exists (select 1 from velquin_interno.descargas_autorizadas d
                        where d.paquete_id = p_id and d.valido_hasta > now()) then
      return json_build_object('revocado', false, 'motivo', 'agotado');
    end if;
    if fila.expira_en <= now() or fila.estado = 'caducado' then
      return json_build_object('revocado', false, 'motivo', 'caducado');
    end if;
  end if;
  perform velquin_interno.recordar_propietario(p_id);
  update public.archivos_seguros set estado = 'revocado' where id = p_id;
  delete from velquin_interno.descargas_autorizadas where paquete_id = p_id;
  return json_build_object('revocado', true);
end;
$$;
revoke all on function public.revocar_paquete(uuid) from public, anon;
grant execute on function public.revocar_paquete(uuid) to authenticated;

-- The states of the caller's own packages among `p_ids`; others are simply absent. An active
-- package past its expiry is reported as "caducado" even before the clean-up has run.
create or replace function public.estado_mis_paquetes(p_ids uuid[])
returns table (id uuid, estado text, descargas_actuales integer, limite_descargas integer,
               expira_en timestamptz)
language sql
stable
security definer
set search_path = ''
as $$
  select a.id,
         case when a.estado = 'activo' and a.expira_en <= now() then 'caducado' else a.estado end,
         a.descargas_actuales, a.limite_descargas, a.expira_en
    from public.archivos_seguros a
   where a.id = any (p_ids)
     and auth.uid() is not null
     and velquin_interno.propietario_de(a.id) = auth.uid();
$$;
revoke all on function public.estado_mis_paquetes(uuid[]) from public, anon;
grant execute on function public.estado_mis_paquetes(uuid[]) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- For the clean-up job (service role only): gives every package that is over its final state,
-- remembers its owner, closes its read windows, forgets rows 30 days past their expiry once
-- their object is gone, and returns the packages whose object is still in the bucket.
create or replace function public.paquetes_terminados()
returns table (id uuid, estado text)
language sql
volatile
security definer
set search_path = ''
as $$
  update public.archivos_seguros a set estado = t.estado_final
    from velquin_interno.paquetes_terminados t
   where a.id = t.id and a.estado <> t.estado_final;

  select velquin_interno.recordar_propietario(t.id)
    from velquin_interno.paquetes_terminados t;

  delete from velquin_interno.descargas_autorizadas d
   using velquin_interno.paquetes_terminados t
   where d.paquete_id = t.id;

  delete from public.archivos_seguros a
   where a.expira_en < now() - interval '30 days'
     and not exists (select 1 from storage.objects o
                      where o.bucket_id = 'archivos-cifrados' and o.name = a.id::text);

  select t.id, t.estado_final
    from velquin_interno.paquetes_terminados t
   where exists (select 1 from storage.objects o
                  where o.bucket_id = 'archivos-cifrados' and o.name = t.id::text);
$$;
revoke all on function public.paquetes_terminados() from public, anon, authenticated;
grant execute on function public.paquetes_terminados() to service_role;

-- ---------------------------------------------------------------------------------------------
-- Senders remove their own packages' objects at once after revoking (and after a row that could
-- not be registered); storage's removal reads the rows it deletes, so it needs both.
drop policy if exists "leer paquetes propios (remitentes)" on storage.objects;
create policy "leer paquetes propios (remitentes)" on storage.objects
  for select to authenticated
  using (bucket_id = 'archivos-cifrados' and owner = auth.uid());
drop policy if exists "borrar paquetes propios (remitentes)" on storage.objects;
create policy "borrar paquetes propios (remitentes)" on storage.objects
  for delete to authenticated
  using (bucket_id = 'archivos-cifrados' and owner = auth.uid());

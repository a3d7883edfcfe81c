-- Velquin's hosted project: the packages' bucket, the metadata table, who may write them, and
-- the recipient's claim that opens one package for a short read window.
-- Paste the whole file into the project's SQL editor (or psql -f); running it again is harmless.

begin;

-- ---------------------------------------------------------------------------------------------
-- Private bucket for the sealed packages (size limit in bytes; must not exceed the project's
-- global limit).
insert into storage.buckets (id, name, public, file_size_limit)
values ('archivos-cifrados', 'archivos-cifrados', false, 1073741852)
on conflict (id) do update set public = false, file_size_limit = excluded.file_size_limit;

-- Uploads by signed-in users only.
drop policy if exists "subir paquetes (usuarios)" on storage.objects;
create policy "subir paquetes (usuarios)" on storage.objects
  for insert to authenticated with check (bucket_id = 'archivos-cifrados');

-- ---------------------------------------------------------------------------------------------
-- One public metadata row per package: no file name, no key, no sender.
create table if not exists public.archivos_seguros (
  id uuid primary key,
  tamano_bytes bigint not null,
  creado_en timestamptz not null,
  expira_en timestamptz not null,
  descargas_actuales integer not null default 0,
  limite_descargas integer not null default 1,
  estado text not null default 'activo'
);
alter table public.archivos_seguros enable row level security;

drop policy if exists "registrar paquetes (usuarios)" on public.archivos_seguros;
create policy "registrar paquetes (usuarios)" on public.archivos_seguros
  for insert to authenticated with check (true);
-- No select, update or delete policy: rows change only through the claim below.

-- ---------------------------------------------------------------------------------------------
-- Read windows opened by claims, in a schema the REST interface does not publish. Nobody reads
-- the table directly; the storage rule asks velquin_interno.lectura_autorizada().
create schema if not exists velquin_interno;
revoke all on schema velquin_interno from public;
grant usage on schema velquin_interno to anon;

create table if not exists velquin_interno.descargas_autorizadas (
  paquete_id uuid primary key references public.archivos_seguros (id) on delete cascade,
  valido_hasta timestamptz not null
);
alter table velquin_interno.descargas_autorizadas enable row level security;
revoke all on velquin_interno.descargas_autorizadas from public, anon, authenticated;

-- The claim: checks and counts one download of a package in one step. The row is locked for
-- the check, so two claims on the last download cannot both win.
--   {"permitido": true, "tamano_bytes": n, "lectura_hasta": "...", "expira_en": "..."} or
--   {"permitido": false, "motivo": "no_encontrado" | "caducado" | "agotado" | "no_disponible"}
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

-- Whether a claim holds the package named by an object in the bucket open right now.
create or replace function velquin_interno.lectura_autorizada(nombre_objeto text)
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (
    select 1 from velquin_interno.descargas_autorizadas d
     where d.paquete_id::text = nombre_objeto and d.valido_hasta > now());
$$;
revoke all on function velquin_interno.lectura_autorizada(text) from public;
grant execute on function velquin_interno.lectura_autorizada(text) to anon;

-- Recipients read a package's object only while its claim's window is open.
drop policy if exists "leer paquetes reclamados (destinatarios)" on storage.objects;
create policy "leer paquetes reclamados (destinatarios)" on storage.objects
  for select to anon
  using (bucket_id = 'archivos-cifrados' and velquin_interno.lectura_autorizada(name));

-- ---------------------------------------------------------------------------------------------
-- Expiry: the claim refuses expired packages in any case; where pg_cron is installed, a job
-- also switches their state and drops read windows that are over.
create or replace function velquin_interno.caducar_paquetes()
returns void
language sql
security definer
set search_path = ''
as $$
  update public.archivos_seguros set estado = 'caducado'
   where estado = 'activo' and expira_en <= now();
  delete from velquin_interno.descargas_autorizadas where valido_hasta <= now();
$$;
revoke all on function velquin_interno.caducar_paquetes() from public, anon, authenticated;

do $$
begin
  if exists (select 1 from pg_extension where extname = 'pg_cron') then
    perform cron.unschedule(jobid) from cron.job where jobname = 'velquin-caducar-paquetes';
    perform cron.schedule('velquin-caducar-paquetes', '*/10 * * * *',
                          'select velquin_interno.caducar_paquetes()');
  end if;
end;
$$;

commit;

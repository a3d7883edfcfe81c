-- Checks of revoking, the owner's states and the clean-up list, run by schema_test.sh after
-- schema_checks.sql, as the superuser switching to the hosted roles where a client would act.
\set ON_ERROR_STOP 1
\set QUIET 1

\ir comprobaciones.sql

create function pg_temp.como(usuario text) returns void language sql as $$
  select set_config('request.jwt.claims',
                    json_build_object('sub', usuario, 'role', 'authenticated')::text, false);
$$;

-- Ana owns 1 (active), 2 (expired), 4 (claimed, limit 1), 6 (31 days past expiry, object gone)
-- and 7 (31 days past expiry, object still there); Eva owns 3 (active).
\set ana '''a0000000-0000-4000-8000-0000000000aa'''
\set eva '''e0000000-0000-4000-8000-0000000000ee'''
insert into public.archivos_seguros (id, tamano_bytes, creado_en, expira_en, limite_descargas)
values ('10000000-0000-4000-8000-000000000001', 28, now(), now() + interval '1 hour', 1),
       ('20000000-0000-4000-8000-000000000002', 28, now() - interval '2 hours',
        now() - interval '1 hour', 1),
       ('30000000-0000-4000-8000-000000000003', 28, now(), now() + interval '1 hour', 3),
       ('40000000-0000-4000-8000-000000000004', 28, now(), now() + interval '1 hour', 1),
       ('60000000-0000-4000-8000-000000000006', 28, now() - interval '32 days',
        now() - interval '31 days', 1),
       ('70000000-0000-4000-8000-000000000007', 28, now() - interval '32 days',
        now() - interval '31 days', 1);
insert into storage.objects (bucket_id, name, owner)
values ('archivos-cifrados', '10000000-0000-4000-8000-000000000001', :ana),
       ('archivos-cifrados', '20000000-0000-4000-8000-000000000002', :ana),
       ('archivos-cifrados', '30000000-0000-4000-8000-000000000003', :eva),
       ('archivos-cifrados', '40000000-0000-4000-8000-000000000004', :ana),
       ('archivos-cifrados', '70000000-0000-4000-8000-000000000007', :ana);
select public.reclamar_paquete('10000000-0000-4000-8000-000000000001');  -- opens a window
select public.reclamar_paquete('40000000-0000-4000-8000-000000000004');
update public.archivos_seguros set descargas_actuales = 0, estado = 'activo'
 where id = '10000000-0000-4000-8000-000000000001';
update velquin_interno.descargas_autorizadas set valido_hasta = now() - interval '1 second'
 where paquete_id = '40000000-0000-4000-8000-000000000004';

\echo 'only the owner revokes; anyone else changes nothing'
set role anon;
select pg_temp.rechazada($$select public.revocar_paquete('10000000-0000-4000-8000-000000000001')$$,
                         'anon revoca');
select pg_temp.rechazada($$select * from public.estado_mis_paquetes(array['10000000-0000-4000-8000-000000000001'::uuid])$$,
                         'anon pide estados');
reset role;
set role authenticated;
select pg_temp.como(:eva);
select pg_temp.comprobar(
  public.revocar_paquete('10000000-0000-4000-8000-000000000001')::jsonb
    = '{"revocado": false, "motivo": "no_autorizado"}', 'otro usuario revoca');
select pg_temp.comprobar(
  public.revocar_paquete('99999999-0000-4000-8000-000000000099') ->> 'motivo' = 'no_autorizado',
  'revocar un ID desconocido');
reset role;
select pg_temp.comprobar(
  (select estado from public.archivos_seguros where id = '10000000-0000-4000-8000-000000000001')
    = 'activo', 'el rechazo no cambia la fila');
select pg_temp.comprobar(
  exists (select 1 from velquin_interno.descargas_autorizadas
           where paquete_id = '10000000-0000-4000-8000-000000000001'), 'el rechazo no cierra la ventana');

set role authenticated;
select pg_temp.como(:ana);
select pg_temp.comprobar(
  public.revocar_paquete('10000000-0000-4000-8000-000000000001')::jsonb = '{"revocado": true}',
  'el propietario revoca');
select pg_temp.comprobar(
  public.revocar_paquete('20000000-0000-4000-8000-000000000002') ->> 'motivo' = 'caducado',
  'un paquete caducado conserva su final');
select pg_temp.comprobar(
  public.revocar_paquete('40000000-0000-4000-8000-000000000004') ->> 'motivo' = 'agotado',
  'un paquete descargado conserva su final');
reset role;
select pg_temp.comprobar(
  not exists (select 1 from velquin_interno.descargas_autorizadas
               where paquete_id = '10000000-0000-4000-8000-000000000001'), 'revocar cierra la ventana');
set role anon;
select pg_temp.comprobar(
  public.reclamar_paquete('10000000-0000-4000-8000-000000000001') ->> 'motivo' = 'revocado',
  'el reclamo dice revocado');
reset role;

\echo 'states: the caller''s own packages only'
set role authenticated;
select pg_temp.como(:ana);
select pg_temp.comprobar(
  (select array_agg(format('%s:%s:%s/%s', left(id::text, 1), estado, descargas_actuales,
                           limite_descargas) order by id)
     from public.estado_mis_paquetes(array['10000000-0000-4000-8000-000000000001',
                                           '20000000-0000-4000-8000-000000000002',
                                           '30000000-0000-4000-8000-000000000003',
                                           '40000000-0000-4000-8000-000000000004',
                                           '99999999-0000-4000-8000-000000000099']::uuid[]))
    = array['1:revocado:0/1', '2:caducado:0/1', '4:agotado:1/1'], 'estados de Ana');
select pg_temp.como(:eva);
select pg_temp.comprobar(
  (select array_agg(id) from public.estado_mis_paquetes(
     array['10000000-0000-4000-8000-000000000001', '30000000-0000-4000-8000-000000000003']::uuid[]))
    = array['30000000-0000-4000-8000-000000000003'::uuid], 'estados de Eva');
select pg_temp.rechazada('select * from public.paquetes_terminados()', 'un usuario pide la lista');
select pg_temp.rechazada('select * from velquin_interno.propietarios_paquetes',
                         'un usuario lee los propietarios');
reset role;
set role anon;
select pg_temp.rechazada('select * from public.paquetes_terminados()', 'anon pide la lista');
reset role;

\echo 'the clean-up list: service role only, exactly the packages that are over'
set role service_role;
select pg_temp.comprobar(
  (select array_agg(format('%s:%s', left(id::text, 1), estado) order by id)
     from public.paquetes_terminados() where id::text ~ '^[1-7]0000000-')
    = array['1:revocado', '2:caducado', '4:agotado', '7:caducado'], 'lista de terminados');
reset role;
select pg_temp.comprobar(
  (select array_agg(format('%s:%s', left(id::text, 1), estado) order by id)
     from public.archivos_seguros where id::text ~ '^[1-7]0000000-')
    = array['1:revocado', '2:caducado', '3:activo', '4:agotado', '7:caducado'],
  'estados finales; la fila 6 (30 días, sin objeto) se borra');
select pg_temp.comprobar(
  (select count(*) from velquin_interno.propietarios_paquetes where propietario = :ana) = 4,
  'los propietarios se recuerdan');

-- What the job then does through the Storage API.
delete from storage.objects where name in ('10000000-0000-4000-8000-000000000001',
                                           '20000000-0000-4000-8000-000000000002',
                                           '40000000-0000-4000-8000-000000000004',
                                           '70000000-0000-4000-8000-000000000007');
set role service_role;
select pg_temp.comprobar((select count(*) from public.paquetes_terminados()
                           where id::text ~ '^[1-7]0000000-') = 0,
                         'nada que quitar tras la limpieza');
reset role;
set role authenticated;
select pg_temp.como(:ana);
select pg_temp.comprobar(
  (select count(*) from public.estado_mis_paquetes(
     array['10000000-0000-4000-8000-000000000001', '20000000-0000-4000-8000-000000000002',
           '40000000-0000-4000-8000-000000000004']::uuid[])) = 3,
  'el propietario sigue sabiendo el final sin objeto');
select pg_temp.comprobar(
  public.revocar_paquete('10000000-0000-4000-8000-000000000001')::jsonb = '{"revocado": true}',
  'revocar de nuevo sin objeto');
select pg_temp.como(:eva);
select pg_temp.comprobar(
  public.revocar_paquete('10000000-0000-4000-8000-000000000001') ->> 'motivo' = 'no_autorizado',
  'otro usuario tampoco sin objeto');
reset role;

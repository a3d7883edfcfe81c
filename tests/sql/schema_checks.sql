-- Checks of schema.sql, run by schema_test.sh as the database's superuser, switching to the
-- hosted roles where a client would act. Any failed check stops the script with an error.
\set ON_ERROR_STOP 1
\set QUIET 1

\ir comprobaciones.sql

create function pg_temp.reclamo(id uuid) returns json language sql as $$
  select public.reclamar_paquete(id)
$$;

-- Packages: a (limit 1), b (limit 2), c (expired), d (never claimed).
insert into public.archivos_seguros (id, tamano_bytes, creado_en, expira_en, limite_descargas)
values ('aaaaaaaa-0000-4000-8000-000000000001', 128, now(), now() + interval '1 hour', 1),
       ('bbbbbbbb-0000-4000-8000-000000000002', 128, now(), now() + interval '1 hour', 2),
       ('cccccccc-0000-4000-8000-000000000003', 128, now() - interval '2 hours',
        now() - interval '1 hour', 1),
       ('dddddddd-0000-4000-8000-000000000004', 128, now(), now() + interval '1 hour', 1);
insert into storage.buckets (id, name) values ('otro', 'otro');
insert into storage.objects (bucket_id, name, owner)
values ('archivos-cifrados', 'aaaaaaaa-0000-4000-8000-000000000001', gen_random_uuid()),
       ('archivos-cifrados', 'dddddddd-0000-4000-8000-000000000004', gen_random_uuid()),
       ('otro', 'aaaaaaaa-0000-4000-8000-000000000001', gen_random_uuid());

\echo 'signed-in users write; the project key alone does not'
set role authenticated;
set request.jwt.claims = '{"sub":"5f0c8f4e-8a41-4d39-9d0e-0c7b1c2f9a10","role":"authenticated"}';
insert into public.archivos_seguros (id, tamano_bytes, creado_en, expira_en)
values ('eeeeeeee-0000-4000-8000-000000000005', 28, now(), now() + interval '1 hour');
insert into storage.objects (bucket_id, name)
values ('archivos-cifrados', 'eeeeeeee-0000-4000-8000-000000000005');
select pg_temp.rechazada($$insert into storage.objects (bucket_id, name) values ('otro', 'x')$$,
                         'subida de un usuario a otro bucket');
select pg_temp.comprobar((select count(*) from public.archivos_seguros) = 0,
                         'un usuario no lee filas');
reset role;
reset request.jwt.claims;

set role anon;
select pg_temp.rechazada($$insert into public.archivos_seguros (id, tamano_bytes, creado_en, expira_en)
                           values (gen_random_uuid(), 28, now(), now())$$, 'fila con la clave sola');
select pg_temp.rechazada($$insert into storage.objects (bucket_id, name)
                           values ('archivos-cifrados', 'ffffffff-0000-4000-8000-000000000006')$$,
                         'subida con la clave sola');

\echo 'the project key alone reads no rows, no windows, no object before a claim'
select pg_temp.comprobar((select count(*) from public.archivos_seguros) = 0, 'anon lee filas');
update public.archivos_seguros set descargas_actuales = 0, estado = 'activo';
delete from public.archivos_seguros;
select pg_temp.rechazada('select * from velquin_interno.descargas_autorizadas',
                         'anon lee las ventanas');
select pg_temp.rechazada('select velquin_interno.caducar_paquetes()', 'anon ejecuta la caducidad');
select pg_temp.comprobar((select count(*) from storage.objects) = 0, 'anon ve objetos sin reclamo');

\echo 'the look-up: public fields only, for the project key alone, spending nothing'
create function pg_temp.consulta(id text) returns jsonb language sql as $$
  select public.consultar_paquete(id)::jsonb
$$;
select pg_temp.comprobar(
  (select array_agg(k order by k) from jsonb_object_keys(pg_temp.consulta('aaaaaaaa-0000-4000-8000-000000000001')) k)
    = array['descargas_restantes', 'encontrado', 'estado', 'expira_en', 'tamano_bytes'],
  'la consulta da los campos públicos y nada más');
select pg_temp.comprobar(
  pg_temp.consulta('AAAAAAAA-0000-4000-8000-000000000001') - 'expira_en'
    = '{"encontrado": true, "estado": "activo", "tamano_bytes": 128, "descargas_restantes": 1}',
  'consulta de un paquete activo');
select pg_temp.comprobar(
  (pg_temp.consulta('aaaaaaaa-0000-4000-8000-000000000001') ->> 'expira_en')::timestamptz
    between now() + interval '59 minutes' and now() + interval '61 minutes',
  'la consulta da la caducidad');
select pg_temp.comprobar(pg_temp.consulta('bbbbbbbb-0000-4000-8000-000000000002') ->> 'descargas_restantes' = '2',
                         'descargas restantes con límite 2');
select pg_temp.comprobar(pg_temp.consulta('cccccccc-0000-4000-8000-000000000003') ->> 'estado' = 'caducado',
                         'la caducidad manda sobre el estado de la fila');
select pg_temp.comprobar(pg_temp.consulta(t) = '{"encontrado": false}', format('consulta de %L', t))
  from unnest(array['99999999-0000-4000-8000-000000000009', 'no-es-un-id', '',
                    'aaaaaaaa-0000-4000-8000-00000000000', 'aaaaaaaa-0000-4000-8000-000000000001 ',
                    $$' or true --$$, null]) t;
reset role;
select pg_temp.comprobar(
  (select bool_and(descargas_actuales = 0 and estado = 'activo') from public.archivos_seguros),
  'consultar no gasta descargas ni cambia estados');
select pg_temp.comprobar(
  has_function_privilege('anon', 'public.consultar_paquete(text)', 'execute')
    and has_function_privilege('authenticated', 'public.consultar_paquete(text)', 'execute'),
  'la clave del proyecto puede consultar');
set role anon;

\echo 'claims: counted once, refused with their reason'
select pg_temp.comprobar((pg_temp.reclamo('aaaaaaaa-0000-4000-8000-000000000001') ->> 'permitido')::boolean,
                         'primer reclamo con límite 1');
select pg_temp.comprobar(pg_temp.reclamo('aaaaaaaa-0000-4000-8000-000000000001') ->> 'motivo' = 'agotado',
                         'segundo reclamo con límite 1');
select pg_temp.comprobar((pg_temp.reclamo('bbbbbbbb-0000-4000-8000-000000000002') ->> 'permitido')::boolean,
                         'primer reclamo con límite 2');
select pg_temp.comprobar((pg_temp.reclamo('bbbbbbbb-0000-4000-8000-000000000002') ->> 'permitido')::boolean,
                         'segundo reclamo con límite 2');
select pg_temp.comprobar(pg_temp.reclamo('bbbbbbbb-0000-4000-8000-000000000002') ->> 'motivo' = 'agotado',
                         'tercer reclamo con límite 2');
select pg_temp.comprobar(pg_temp.reclamo('cccccccc-0000-4000-8000-000000000003') ->> 'motivo' = 'caducado',
                         'reclamo caducado');
select pg_temp.comprobar(pg_temp.reclamo('99999999-0000-4000-8000-000000000009') ->> 'motivo' = 'no_encontrado',
                         'reclamo de un ID desconocido');
select pg_temp.comprobar((pg_temp.reclamo('aaaaaaaa-0000-4000-8000-000000000001') ->> 'tamano_bytes') is null,
                         'un rechazo no dice el tamaño');

\echo 'a claim opens its own object, in its bucket only'
select pg_temp.comprobar(
  (select array_agg(bucket_id || '/' || name) from storage.objects)
    = array['archivos-cifrados/aaaaaaaa-0000-4000-8000-000000000001'],
  'anon ve exactamente el objeto reclamado');
reset role;

select pg_temp.comprobar(
  (select array_agg(format('%s:%s:%s', left(id::text, 1), descargas_actuales, estado) order by id)
     from public.archivos_seguros)
    = array['a:1:agotado', 'b:2:agotado', 'c:0:caducado', 'd:0:activo', 'e:0:activo'],
  'contadores y estados tras los reclamos');

\echo 'the read window: three hours, never past the expiry'
insert into public.archivos_seguros (id, tamano_bytes, creado_en, expira_en, limite_descargas)
values ('ffffffff-0000-4000-8000-000000000006', 128, now(), now() + interval '1 day', 1),
       ('ffffffff-0000-4000-8000-000000000007', 128, now(), now() + interval '10 minutes', 1);
create temp table ventanas as
  select now() as ahora,
         pg_temp.reclamo('ffffffff-0000-4000-8000-000000000006') as larga,
         pg_temp.reclamo('ffffffff-0000-4000-8000-000000000007') as corta;
select pg_temp.comprobar(
  (select (larga ->> 'lectura_hasta')::timestamptz = ahora + interval '3 hours'
      and (larga ->> 'expira_en')::timestamptz = (select expira_en from public.archivos_seguros
                                                     where id = 'ffffffff-0000-4000-8000-000000000006')
     from ventanas),
  'ventana de tres horas');
select pg_temp.comprobar(
  (select (corta ->> 'lectura_hasta')::timestamptz = f.expira_en
      and (select valido_hasta from velquin_interno.descargas_autorizadas
            where paquete_id = f.id) = f.expira_en
     from ventanas, public.archivos_seguros f where f.id = 'ffffffff-0000-4000-8000-000000000007'),
  'la ventana acaba con la caducidad');
delete from public.archivos_seguros where id::text like 'ffffffff-%';

\echo 'the window closes'
update velquin_interno.descargas_autorizadas set valido_hasta = now() - interval '1 second';
set role anon;
select pg_temp.comprobar((select count(*) from storage.objects) = 0, 'objeto visible tras la ventana');
reset role;

\echo 'the expiry job switches expired packages'
update public.archivos_seguros set expira_en = now() - interval '1 minute'
 where id = 'dddddddd-0000-4000-8000-000000000004';
select velquin_interno.caducar_paquetes();
select pg_temp.comprobar(
  (select estado from public.archivos_seguros where id = 'dddddddd-0000-4000-8000-000000000004') = 'caducado',
  'la caducidad cambia el estado');
select pg_temp.comprobar((select count(*) from velquin_interno.descargas_autorizadas) = 0,
                         'la caducidad borra las ventanas cerradas');

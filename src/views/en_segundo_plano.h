#pragma once

// Long calls (signing in, signing up, a send, a question to the server) run on a worker of Qt's
// thread pool; their result is applied on the GUI thread, so the window keeps repainting. The
// watcher belongs to `contexto`: a screen or control gone before the call ends never hears of
// its result, and the call itself holds what it needs (a controller in a std::shared_ptr).
//
//   en_segundo_plano(pantalla, [controlador] { return controlador->iniciar_sesion(e, p); },
//                    [boton](const ResultadoOperacion& r) { boton->setEnabled(!r.ok()); });

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace velquin::views {

// Runs `trabajo()` on a worker; once it has ended, `aplicar(resultado)` runs on the thread of
// `contexto`, unless `contexto` has gone by then. Returns the watcher, a child of `contexto`
// that deletes itself once the result is applied.
template <class Trabajo, class Aplicar>
auto* en_segundo_plano(QObject* contexto, Trabajo trabajo, Aplicar aplicar) {
  using Resultado = std::invoke_result_t<Trabajo&>;
  auto* vigia = new QFutureWatcher<Resultado>(contexto);
  QObject::connect(vigia, &QFutureWatcherBase::finished, contexto,
                   [vigia, aplicar = std::move(aplicar)]() mutable {
                     vigia->deleteLater();
                     aplicar(vigia->result());
                   });
  vigia->setFuture(QtConcurrent::run(std::move(trabajo)));
  return vigia;
}

}  // namespace velquin::views

#pragma once

// The state of one transfer tab and what its controls do: the file picked, the send running on
// a worker (with its cancellation), the results shown and the copy buttons. The tab's builder
// makes the controls and hands them over; from then on only this class changes them.

#include "controllers/app_controller.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QWidget;

namespace velquin::views {
class AnilloProgreso;
class Boton;
class Caja;
class CampoTexto;
class Icono;
}  // namespace velquin::views

namespace velquin::views::dashboard {

class AvisoTarjeta;
class DialogoAuditoria;
class Panel;
class SeguimientoSubida;
class ResumenEnvio;

// The controls of the transfer tab that change with its state.
struct ControlesTransferencia {
  Boton* boton_seleccionar = nullptr;
  Caja* zona_soltar = nullptr;
  Caja* tarjeta_archivo = nullptr;
  Icono* icono_archivo = nullptr;
  // CHECK_CIRCLE for an accepted pick, ERROR_OUTLINE for one that cannot be sent.
  Icono* icono_estado_archivo = nullptr;
  QLabel* nombre_archivo = nullptr;
  QLabel* peso_archivo = nullptr;
  // Under the file card: why the pick cannot be sent, or why the last send failed.
  AvisoTarjeta* aviso_tarjeta = nullptr;
  QComboBox* opciones_tiempo = nullptr;
  QComboBox* opciones_descargas = nullptr;
  Boton* boton_enviar = nullptr;
  Boton* boton_cancelar = nullptr;
  AnilloProgreso* cargando = nullptr;
  QLabel* progreso_subida = nullptr;
  Caja* panel_resultados = nullptr;
  CampoTexto* texto_id = nullptr;
  CampoTexto* texto_llave = nullptr;
  ResumenEnvio* resumen = nullptr;
  DialogoAuditoria* dialogo_prueba = nullptr;
};

// Lives as a child of the tab's column, on the GUI thread.
class EstadoTransferencia : public QObject {
 public:
  EstadoTransferencia(Panel& panel, const ControlesTransferencia& controles, QWidget* columna);

  // A pick from the dialog or a drop: the first of `rutas` (none: nothing changes).
  void al_seleccionar(const QStringList& rutas);
  // Seals and sends the file picked, on a worker; the results or the failure show when it ends.
  void ejecutar_envio();
  // The worker sees the request within a second; its result then says the send was cancelled.
  void cancelar_envio();
  // Puts `texto` on the clipboard and says "<que> copiado al portapapeles".
  void copiar(const QString& texto, const QString& que);
  // The link to the package shown, with its key or without it.
  void copiar_enlace(bool con_llave);
  // Opens the audit dialog, which gives the focus back to `boton` on closing.
  void abrir_prueba_cifrado(QWidget* boton);

 private:
  void marcar_estado(bool aceptado);
  // The card of a pick that cannot be sent: red border and icons.
  void marcar_rechazo();
  void aplicar_resultado(ResultadoEnvio r);
  void retirar(ResultadoEnvio r);
  void al_retirar(const ResultadoEnvio& r, Revocacion hecho);
  void mostrar_envio(const ResultadoEnvio& r);
  // Hides the last send's results and blanks its ID, key and sample, so that nothing of them
  // can be read or copied as if it belonged to the file picked or being sent now.
  void ocultar_resultados();
  // Hides the busy ring, the progress and the cancel button. The focus must have left them.
  void terminar_espera();
  // Disables the cancel button, its focus passing to the busy ring.
  void desactivar_cancelar();
  // Gives `destino` the focus when it is on the busy controls (or nowhere), which are about to
  // hide: Qt would otherwise pass it along the window's chain, out of the tab.
  void devolver_foco(QWidget* destino);
  // The control a keyboard user goes on with after a send: the send button when a pick made
  // meanwhile may be sent, else the browse button.
  [[nodiscard]] QWidget* siguiente_paso() const;

  Panel& panel_;
  ControlesTransferencia c_;
  std::optional<QString> ruta_seleccionada_;
  // The base name of the file of the send running, and of the last one shown (for its links).
  QString nombre_en_envio_;
  QString nombre_enviado_;
  // A pick within the limit that no send has used yet.
  bool eleccion_lista_ = false;
  // Picks so far, and which of them the send running (or the last one) took.
  int elecciones_ = 0;
  int eleccion_en_envio_ = 0;
  bool enviando_ = false;
  std::shared_ptr<Cancelacion> cancelacion_;
  SeguimientoSubida* seguimiento_ = nullptr;
};

}  // namespace velquin::views::dashboard

/*
 * Turns the outcome of a send into Spanish sentences for the notification bar, and a failure
 * detail into a diagnostic line. mensaje_fallo picks one sentence per failure kind; for upload and
 * registration it adds the cause from causa_en_palabras, or only a full stop when that cause is
 * empty. Warning lists are joined by unir for the success and cancel sentences.
 */
#include "views/dashboard_transfer_mensajes.h"

#include <QLatin1Char>
#include <QRegularExpression>
#include <QStringList>

namespace velquin::views::dashboard {

namespace {

// The warnings, one after the other.
QString unir(const std::vector<std::string>& avisos) {
  QStringList partes;
  // Each warning is separated by one space; an empty list gives an empty string.
  for (const auto& a : avisos) partes << QString::fromStdString(a);
  return partes.join(QStringLiteral(" "));
}

}  // namespace

QString causa_en_palabras(CausaFallo causa) {
  switch (causa) {
    case CausaFallo::sin_conexion:
      return QStringLiteral(
          "no hay conexión con el servidor; comprueba tu conexión a internet y vuelve a "
          "intentarlo");
    case CausaFallo::sesion_caducada:
      return QStringLiteral("la sesión ha caducado; cierra Velquin y vuelve a entrar");
    case CausaFallo::demasiado_grande:
      return QStringLiteral("el archivo es demasiado grande para el proyecto del servidor");
    case CausaFallo::rechazado:
      return QStringLiteral("el servidor rechazó el paquete");
    case CausaFallo::servidor:
      return QStringLiteral("el servidor ha tenido un fallo; vuelve a intentarlo en un rato");
    case CausaFallo::local:
      return QStringLiteral("algo ha fallado en este equipo; vuelve a intentarlo");
    // No cause yields the empty string, which mensaje_fallo reads as nothing to add after the
    // step.
    case CausaFallo::ninguna:
      break;
  }
  return {};
}

QString mensaje_fallo(const ResultadoEnvio& r) {
  switch (r.fallo) {
    case FalloEnvio::demasiado_grande:
      return QStringLiteral(
          "Vaya, el archivo es demasiado grande: supera el límite de 1 GB por envío.");
    case FalloEnvio::sellado:
      return QStringLiteral(
          "Vaya, no se ha podido blindar el archivo: comprueba que sigue en su carpeta, que "
          "puedes leerlo y que queda espacio en el disco.");
    case FalloEnvio::carpeta_sin_escritura:
      return QStringLiteral(
          "Vaya, no se puede escribir en la carpeta del archivo: cópialo a una carpeta tuya, por "
          "ejemplo Documentos, y envíalo desde allí.");
    case FalloEnvio::lectura_paquete:
      return QStringLiteral(
          "Vaya, no se ha podido leer el paquete cifrado que se acaba de crear junto al archivo.");
    case FalloEnvio::subida:
    // Both network steps share the sentence build; only the opening phrase differs.
    case FalloEnvio::registro: {
      QString paso = r.fallo == FalloEnvio::subida
                         ? QStringLiteral("Vaya, no se ha podido subir el paquete cifrado")
                         : QStringLiteral("Vaya, no se ha podido registrar el paquete en la nube");
      const QString causa = causa_en_palabras(r.causa);
      // E.g. subida with sin_conexion gives "Vaya, no se ha podido subir el paquete cifrado: no
      // hay conexión…intentarlo."; with ninguna, just "…cifrado."
      return causa.isEmpty() ? paso + QLatin1Char('.')
                             : paso + QStringLiteral(": ") + causa + QLatin1Char('.');
    }
    default:
      break;
  }
  // Every failure kind not handled above gets this generic sentence.
  return QStringLiteral("Vaya, el envío no se ha podido completar por un fallo inesperado.");
}

QString mensaje_avisos(const std::vector<std::string>& avisos) {
  return QStringLiteral("Paquete enviado, guarda el ID y la Llave. Pero: ") + unir(avisos);
}

QString mensaje_cancelado(const std::vector<std::string>& avisos) {
  // With no warnings nothing was left to clean up, so the sentence says nothing was kept.
  if (avisos.empty()) return QStringLiteral("Envío cancelado. No se ha guardado nada.");
  return QStringLiteral("Envío cancelado, pero: ") + unir(avisos);
}

std::string detalle_para_diagnostico(const std::string& detalle) {
  // Matches "eyJ" followed by three dot-separated runs of letters, digits, underscores or hyphens
  // (the last two runs may be empty). It is static, so the pattern is built only once. Every match
  // is replaced, not just the first.
  static const QRegularExpression kToken(QStringLiteral(R"(eyJ[\w-]*\.[\w-]*\.[\w-]*)"));
  return QString::fromStdString(detalle).replace(kToken, QStringLiteral("[token]")).toStdString();
}

}  // namespace velquin::views::dashboard

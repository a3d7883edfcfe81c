#include "views/formato_progreso.h"

#include <QLatin1Char>

#include <cmath>

namespace velquin::views {

namespace {

using namespace std::chrono_literals;

constexpr double kMega = 1048576.0;
// The samples the rate is taken over, and the span they must cover before it is shown.
constexpr auto kVentana = 3s;
constexpr auto kMinimo = 1s;

}  // namespace

QString megas_un_decimal(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / kMega, 'f', 1)
      .replace(QLatin1Char('.'), QLatin1Char(','));
}

QString texto_progreso(const AvanceSubida& avance, std::optional<double> bytes_por_segundo) {
  if (avance.reconectando()) {
    return QStringLiteral("Reconectando… intento %1 de %2")
        .arg(avance.reintento)
        .arg(avance.reintentos);
  }
  QString texto = QStringLiteral("Subiendo %1 de %2 MB")
                      .arg(megas_un_decimal(avance.enviados), megas_un_decimal(avance.total));
  if (bytes_por_segundo) {
    const double megas = *bytes_por_segundo / kMega;
    if (megas < 0.5) {
      texto += QStringLiteral(" · menos de 1 MB/s");
    } else {
      texto += QStringLiteral(" · %1 MB/s").arg(static_cast<long long>(std::llround(megas)));
    }
  }
  return texto;
}

void MedidorRitmo::anotar(Reloj::time_point cuando, std::uint64_t bytes) {
  muestras_.emplace_back(cuando, bytes);
  // Keep one sample older than the window, so that the rate spans all of it.
  while (muestras_.size() > 2 && cuando - muestras_[1].first >= kVentana) muestras_.pop_front();
}

std::optional<double> MedidorRitmo::bytes_por_segundo() const {
  if (muestras_.size() < 2) return std::nullopt;
  const auto& [t0, b0] = muestras_.front();
  const auto& [t1, b1] = muestras_.back();
  const std::chrono::duration<double> lapso = t1 - t0;
  if (t1 - t0 < kMinimo || b1 < b0) return std::nullopt;
  return static_cast<double>(b1 - b0) / lapso.count();
}

}  // namespace velquin::views

#pragma once

// What the transfer tab says about a send that failed or left something undone: one sentence
// for the notification bar, and the technical line printed on standard output.

#include "controllers/app_controller.h"

#include <QString>

#include <string>
#include <vector>

namespace velquin::views::dashboard {

// The cause of a failed upload or registration, in the user's words; empty when unknown.
[[nodiscard]] QString causa_en_palabras(CausaFallo causa);

// Red-bar text for a send that returned no result: one sentence naming the step that failed
// and, for the network steps, why.
[[nodiscard]] QString mensaje_fallo(const ResultadoEnvio& r);

// Amber-bar text for a send that went up but left something undone afterwards.
[[nodiscard]] QString mensaje_avisos(const std::vector<std::string>& avisos);

// Bar text for a send cancelled in time: nothing kept, or what could not be cleaned up.
[[nodiscard]] QString mensaje_cancelado(const std::vector<std::string>& avisos);

// The diagnostic line of a failed send, with anything shaped like a session token blanked
// (a server's message might quote one).
[[nodiscard]] std::string detalle_para_diagnostico(const std::string& detalle);

}  // namespace velquin::views::dashboard

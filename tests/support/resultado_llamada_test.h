#pragma once

// A backend call's result as a test assertion: a failure prints the call's own detail.

#include <gtest/gtest.h>

#include "services/resultado_llamada.h"

namespace velquin::test {

inline ::testing::AssertionResult exito(const ResultadoLlamada& r) {
  if (r) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.detalle;
}

}  // namespace velquin::test

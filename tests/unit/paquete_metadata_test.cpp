/*
 * Checks that a package's metadata record becomes an ordered JSON row. The seven keys come out in
 * a fixed order. Unset counters default to 0 downloads, a limit of 1 and the state "activo".
 * Integer fields stay JSON integers.
 */
#include "models/paquete_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquin {
namespace {

TEST(PaqueteMetadataTest, RowHasTheSevenKeysInOrderWithDefaults) {
  // Only the four required fields are set, so the last three keys of the expected row show the
  // defaults.
  const PaqueteMetadata m{.id = "0b7f8c1e-2d3a-4b5c-8d9e-0f1a2b3c4d5e",
                          .tamano_bytes = 28,
                          .creado_en = "2025-03-01T10:15:30.123456+00:00",
                          .expira_en = "2025-03-01T11:15:30.123456+00:00"};
  const auto row = m.to_dict();

  std::vector<std::string> keys;
  // Walking items() checks the order the row keeps; the expected order is not alphabetical, so a
  // sorted object would fail here.
  for (const auto& item : row.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tamano_bytes", "creado_en", "expira_en",
                                            "descargas_actuales", "limite_descargas", "estado"}));
  // The serialised row is what goes over the wire: integers stay integers.
  EXPECT_EQ(row.dump(), R"({"id":"0b7f8c1e-2d3a-4b5c-8d9e-0f1a2b3c4d5e","tamano_bytes":28,)"
                        R"("creado_en":"2025-03-01T10:15:30.123456+00:00",)"
                        R"("expira_en":"2025-03-01T11:15:30.123456+00:00",)"
                        R"("descargas_actuales":0,"limite_descargas":1,"estado":"activo"})");
}

TEST(PaqueteMetadataTest, GivenOptionalValuesAreKept) {
  // 1073741852 is 2^30 + 28, a size well past the small values of the first test, read back
  // through get<std::int64_t>.
  PaqueteMetadata m{.id = "x", .tamano_bytes = 1073741852, .creado_en = "a", .expira_en = "b"};
  m.descargas_actuales = 2;
  m.limite_descargas = 5;
  m.estado = "expirado";
  const auto row = m.to_dict();
  EXPECT_EQ(row.at("tamano_bytes").get<std::int64_t>(), 1073741852);
  // The type check matters because a float 2.0 would still compare equal to 2 in the next
  // assertion.
  EXPECT_TRUE(row.at("descargas_actuales").is_number_integer());
  EXPECT_EQ(row.at("descargas_actuales"), 2);
  EXPECT_EQ(row.at("limite_descargas"), 5);
  EXPECT_EQ(row.at("estado"), "expirado");
}

}  // namespace
}  // namespace velquin

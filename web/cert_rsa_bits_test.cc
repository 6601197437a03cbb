#include "web/cert_rsa_bits.h"

#include <gtest/gtest.h>

namespace zeq {
namespace {

TEST(CertRsaBits, OnlyTheThreeSizes) {
  static const struct {
    const char* text;
    int bits;
  } kRows[] = {
      {nullptr, 2048}, {"2048", 2048}, {"3072", 3072}, {"4096", 4096}, {"", 0},
      {"512", 0},      {"1000000", 0}, {"0", 0},       {"-2048", 0},   {"02048", 0},
      {"2048 ", 0},    {"4097", 0},    {"8192", 0},    {"abc", 0},     {"2048x", 0},
  };
  for (const auto& row : kRows) EXPECT_EQ(rsaBitsOf(row.text), row.bits) << (row.text ? row.text : "(absent)");
}

}  // namespace
}  // namespace zeq

#include "web/cert_chain_text.h"

#include <string>

#include <gtest/gtest.h>

namespace zeq {
namespace {

TEST(CertChainText, BreaksEscapesAndCutsAt253) {
  const std::string a250(250, 'a');
  const std::string a248(248, 'a');
  static const struct {
    std::string oneLine;
    std::string markup;
  } kRows[] = {
      {"/C=DE/O=Org/CN=Name", "C=DE&#10;O=Org&#10;CN=Name"},
      {"C=DE", "C=DE"},
      {"", ""},
      {"/", ""},
      {"/CN=<b>&\"x'", "CN=&lt;b&gt;&amp;&quot;x&#39;"},
      // 253 characters fit, the 254th does not.
      {"/CN=" + std::string(249, 'a'), "CN=" + std::string(249, 'a') + ""},
      {"/CN=" + std::string(250, 'a'), "CN=" + a250},
      {"/CN=" + std::string(251, 'a'), "CN=" + a250},
      // A break that would pass the limit ends the text.
      {"/CN=" + a248 + "/O=x", "CN=" + a248},
      {"/CN=" + std::string(245, 'a') + "/O=x", "CN=" + std::string(245, 'a') + "&#10;"},
      // So does an entity: it is never cut.
      {"/CN=" + a248 + "<", "CN=" + a248},
      {"/CN=" + std::string(246, 'a') + "<", "CN=" + std::string(246, 'a') + "&lt;"},
  };
  for (const auto& row : kRows) {
    const std::string markup = chainSubjectMarkup(row.oneLine);
    EXPECT_EQ(markup, row.markup) << row.oneLine;
    EXPECT_LE(markup.size(), kChainSubjectLimit);
  }
}

}  // namespace
}  // namespace zeq

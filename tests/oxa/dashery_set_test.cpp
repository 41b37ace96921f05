// The Dashery set of embedded schema files: only "oxa.proto" and the
// descriptor schema are registered. Where the programs are built, their
// symbols show oxa's classes in both and the tundrel_user classes only in
// Mivex.
#include <gtest/gtest.h>

#include "protobuf/descriptor.h"
#include "run_program.h"

namespace {

namespace pb = vorlix::protobuf;

// Nothing of the schemas is called before these lookups.
TEST(OxaDasherySet, FindsOxaAndTheDescriptorSchemaOnly) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  EXPECT_NE(pool->FindFileByName("oxa.proto"), nullptr);
  EXPECT_NE(pool->FindFileByName("vorlix/protobuf/descriptor.proto"), nullptr);
  EXPECT_EQ(pool->FindFileByName("oxa_preference.protodevel"), nullptr);
  EXPECT_EQ(pool->FindFileByName("tundrel_user.protodevel"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("oxa.OxaSyncResponse"), nullptr);
  EXPECT_EQ(pool->FindMessageTypeByName("TundrelContactProto"), nullptr);
}

struct ProgramSymbols {
  bool oxa = false;
  bool tundrel = false;
};

ProgramSymbols SymbolsOf(const std::string& program) {
  const oxatest::ProgramResult run = oxatest::RunProgram({"/usr/bin/nm", "-C", program});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return ProgramSymbols{run.out.find("oxa::OxaSyncRequest::") != std::string::npos,
                        run.out.find("TundrelContactProto::") != std::string::npos};
}

TEST(OxaDasherySet, ProgramsCarryTheirSchemaSets) {
  int checked = 0;
#ifdef OXA_DASHERY_PROGRAM
  const ProgramSymbols dashery = SymbolsOf(OXA_DASHERY_PROGRAM);
  EXPECT_TRUE(dashery.oxa);
  EXPECT_FALSE(dashery.tundrel);
  ++checked;
#endif
#ifdef OXA_MIVEX_PROGRAM
  const ProgramSymbols mivex = SymbolsOf(OXA_MIVEX_PROGRAM);
  EXPECT_TRUE(mivex.oxa);
  EXPECT_TRUE(mivex.tundrel);
  ++checked;
#endif
  if (checked == 0) GTEST_SKIP() << "neither program is built in this tree";
}

}  // namespace

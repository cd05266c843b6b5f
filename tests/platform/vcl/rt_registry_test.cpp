// TRegistry over the test process's own registry file.
#include <gtest/gtest.h>

#include "vcl/Registry.h"

using namespace vcl;

namespace {

TEST(RtTRegistry, KeysAndValues) {
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  // The leading backslash makes the path start at the root key; CurrentPath gives it back without
  // that backslash. The second argument asks for missing keys to be created.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PassThruSupport.04.04\\Dev1", true));
  EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\PassThruSupport.04.04\\Dev1");
  reg.WriteString("Name", "Adapter \xe4");
  reg.WriteInteger("CAN", 1);
  reg.WriteInteger("Neg", -5);
  // The zero byte checks that binary data goes by its length and does not end at a NUL.
  const uint8_t blob[] = {1, 2, 0, 255};
  reg.WriteBinaryData("Blob", blob, sizeof blob);
  reg.WriteFloat("F", 2.5);
  EXPECT_EQ(reg.ReadString("name"), "Adapter \xe4");
  EXPECT_EQ(reg.ReadString("missing"), "");
  EXPECT_EQ(reg.ReadInteger("CAN"), 1);
  EXPECT_EQ(reg.ReadInteger("Neg"), -5);
  EXPECT_TRUE(reg.ReadBool("CAN"));
  EXPECT_DOUBLE_EQ(reg.ReadFloat("F"), 2.5);
  uint8_t back[8] = {};
  EXPECT_EQ(reg.ReadBinaryData("Blob", back, sizeof back), 4);
  EXPECT_EQ(back[3], 255);
  EXPECT_THROW(reg.ReadBinaryData("Blob", back, 2), ERegistryException);  // buffer too small
  // The typed readers do not convert between text and integer. A missing integer raises, while a
  // missing string reads as "".
  EXPECT_THROW(reg.ReadInteger("Name"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("missing"), ERegistryException);
  EXPECT_THROW(reg.ReadString("CAN"), ERegistryException);
  // Nine characters and the closing NUL.
  EXPECT_EQ(reg.GetDataSize("Name"), 10);
  EXPECT_EQ(reg.GetDataSize("missing"), -1);
  EXPECT_EQ(reg.GetDataType("Blob"), rdBinary);
  EXPECT_TRUE(reg.ValueExists("CAN"));
  EXPECT_TRUE(reg.DeleteValue("CAN"));
  EXPECT_FALSE(reg.ValueExists("CAN"));
  TStringList values;
  reg.GetValueNames(values);
  // Value names come in the order they were first written, without the deleted CAN.
  EXPECT_EQ(values.CommaText(), "Name,Neg,Blob,F");

  // A relative path opens below the open key.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\PassThruSupport.04.04", false));
  ASSERT_TRUE(reg.CreateKey("dev2"));
  // Creates both levels in one call.
  ASSERT_TRUE(reg.CreateKey("Dev0\\Inner"));
  TStringList keys;
  reg.GetKeyNames(keys);
  // Sub-keys come sorted by name, although Dev0 was created last.
  EXPECT_EQ(keys.CommaText(), "Dev0,Dev1,dev2");
  EXPECT_TRUE(reg.HasSubKeys());
  EXPECT_TRUE(reg.KeyExists("DEV1"));
  EXPECT_TRUE(reg.OpenKey("Dev1", false));
  EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\PassThruSupport.04.04\\Dev1");
  reg.CloseKey();
  EXPECT_TRUE(reg.DeleteKey("\\SOFTWARE\\PassThruSupport.04.04\\Dev0"));  // with its sub-key
  EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\PassThruSupport.04.04\\Dev0"));
  EXPECT_FALSE(reg.OpenKey("\\SOFTWARE\\Nope", false));
}

// The value is written through a separate object that is gone before the key is opened read-only.
// The last read shows that the refused write changed nothing.
TEST(RtTRegistry, ReadOnlyKeyRefusesWrites) {
  {
    TRegistry w;
    ASSERT_TRUE(w.OpenKey("\\Software\\RoTest", true));
    w.WriteString("v", "1");
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\RoTest"));
  EXPECT_EQ(reg.ReadString("v"), "1");
  EXPECT_THROW(reg.WriteString("v", "2"), ERegistryException);
  EXPECT_EQ(reg.ReadString("v"), "1");
}

}  // namespace

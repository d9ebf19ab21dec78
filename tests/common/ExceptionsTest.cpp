/*
 * Checks that exceptions carry their text both wide and as UTF-8, report their class name without
 * namespaces and can be created without being thrown.
 */
#include "common/Exceptions.h"
#include "common/TextConvert.h"

#include <gtest/gtest.h>

#include <new>
#include <typeinfo>

namespace {

class ESampleError : public Exception {
 public:
  using Exception::Exception;
};

TEST(ExceptionsTest, MessageClassNameAndUtf8Text) {
  try {
    throw ESampleError(L"Ошибка \U0001F600 ok");
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), L"ESampleError");
    EXPECT_EQ(e.Message(), L"Ошибка \U0001F600 ok");
    // what() gives the same text in UTF-8: two bytes for each Cyrillic letter and four for
    // U+1F600, which is a surrogate pair in the wide string.
    EXPECT_STREQ(e.what(), "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 \xF0\x9F\x98\x80 ok");
  }
  EXPECT_EQ(Exception(L"x").ClassName(), L"Exception");
  EXPECT_EQ(EOutOfMemory().Message(), L"Out of memory");
  EXPECT_EQ(EOutOfMemory().ClassName(), L"EOutOfMemory");
  EXPECT_EQ(EInvalidPointer().Message(), L"Invalid pointer operation");
  // An unpaired surrogate cannot be written in UTF-8.
  EXPECT_EQ(TextToUtf8(std::wstring(1, wchar_t(0xD800)) + L"a"), "\xEF\xBF\xBD" "a");
}

TEST(ExceptionsTest, DemangledTypeNameKeepsNamespaces) {
  EXPECT_EQ(DemangledTypeName(typeid(std::bad_alloc)), L"std::bad_alloc");
  EXPECT_EQ(DemangledTypeName(typeid(ESampleError)), L"(anonymous namespace)::ESampleError");
}

TEST(ExceptionsTest, NewExceptionCreatesWithoutRaising) {
  std::unique_ptr<EConvertError> e = NewException<EConvertError>(L"later");
  EXPECT_EQ(e->Message(), L"later");
  // Throws a copy of the object, so the smart pointer still owns the original and frees it.
  EXPECT_THROW(throw *e, EConvertError);
}

}  // namespace

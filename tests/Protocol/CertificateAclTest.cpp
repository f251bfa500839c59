// Certificates on Windows, where who may read a secret file is its access control list: a written
// secret file is its owner's alone, and one that others may use is refused with the command that
// fixes it. CMake compiles it there only; the guard leaves it empty for the tools that read every
// source.
#if defined(_WIN32)
#include "support/TempDirectory.h"

#include "Protocol/Certificate.h"
#include "Protocol/CertificateError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

using namespace Kelstra::Tandrel::Protocol;
using testing::HasSubstr;

namespace {

// Gives path the access control list that sddl describes (in the security descriptor language).
void SetList(const std::string & path, const char * sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted));
    const DWORD error = ::SetNamedSecurityInfoA(const_cast<char *>(path.c_str()), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, list, nullptr);
    ::LocalFree(descriptor);
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
}

std::string RefusalOf(const std::string & path)
{
    try
    {
        Certificate::ReadSecret(path);
    }
    catch (const CertificateError & error)
    {
        return error.what();
    }
    return "read without an error";
}

class WindowsCertificates : public testing::Test
{
protected:
    TempDirectory directory;
    const std::string publicPath = directory.File("worker.key");
    const std::string secretPath = Certificate::SecretPath(publicPath);
};

TEST_F(WindowsCertificates, ASecretFileIsWrittenForItsOwnerAloneAndReadsBack)
{
    const Certificate pair = Certificate::Generate({"worker"});
    pair.Write(publicPath);
    EXPECT_EQ(Certificate::ReadSecret(secretPath).SecretKey(), pair.SecretKey());
    EXPECT_EQ(Certificate::ReadPublic(publicPath).PublicKey(), pair.PublicKey());

    // Rules for the user who wrote it alone (and the system's, where Wine makes the list from a file
    // mode), and nothing inherited from the folder for anyone else.
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoA(secretPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &list, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(list, nullptr);
    for (DWORD i = 0; i < list->AceCount; ++i)
    {
        void * entry = nullptr;
        ASSERT_TRUE(::GetAce(list, i, &entry));
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(entry)->SidStart;
        EXPECT_FALSE(::IsWellKnownSid(sid, WinWorldSid) || ::IsWellKnownSid(sid, WinBuiltinUsersSid) ||
                     ::IsWellKnownSid(sid, WinAuthenticatedUserSid))
            << "rule " << i;
    }
    ::LocalFree(descriptor);

    EXPECT_THAT(
        [&] {
            try
            {
                pair.Write(publicPath);
            }
            catch (const CertificateError & error)
            {
                return std::string(error.what());
            }
            return std::string("written again");
        }(),
        HasSubstr("exists already"));
}

TEST_F(WindowsCertificates, ASecretFileThatOthersMayUseIsRefused)
{
    Certificate::Generate({"worker"}).Write(publicPath);
    // Everyone may read it, beside its owner.
    SetList(secretPath, "D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FR;;;WD)");
    EXPECT_THAT(RefusalOf(secretPath), HasSubstr("S-1-1-0 may use"));
    EXPECT_THAT(RefusalOf(secretPath), HasSubstr("icacls"));
    // The users of the machine may change it; no list at all, everyone may do anything. Wine keeps a
    // list as a file mode, which says who may use the file but not who they are: only the refusal is
    // the same on both.
    SetList(secretPath, "D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FW;;;BU)");
    EXPECT_THAT(RefusalOf(secretPath), HasSubstr("icacls"));
    ASSERT_EQ(::SetNamedSecurityInfoA(const_cast<char *>(secretPath.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_THAT(RefusalOf(secretPath), HasSubstr("icacls"));
    // A public certificate is meant to be read by all.
    EXPECT_NO_THROW(Certificate::ReadPublic(publicPath));
}

TEST_F(WindowsCertificates, ANameThatIsNoRegularFileIsRefused)
{
    EXPECT_THAT(RefusalOf(directory.Path()), HasSubstr("a directory"));
    EXPECT_THAT(RefusalOf(directory.File("missing.key_secret")), HasSubstr("cannot open it"));
}

} // namespace
#endif

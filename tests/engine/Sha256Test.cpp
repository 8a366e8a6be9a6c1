// Digests tie a plan to its input and name files in a report, so they must be the SHA-256 that any
// other tool computes, for files of any length, read piece by piece.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <system_error>

#include "PdfFixtures.h"
#include "umbraveil/Sha256.h"

namespace fs = std::filesystem;
using umbraveil::Sha256Digest;

namespace {

// Fixed digests check the in-memory sha256_of by itself; the file test below then holds
// sha256_of_file against both it and an outside tool.
TEST(Sha256, PublishedTestVectors)
{
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(umbraveil::sha256_of(c.message).hex(), c.digest) << c.message.size() << " bytes";
}

// Around the size of the pieces the file is read in, and over several of them.
TEST(Sha256, FilesAgreeWithSha256sum)
{
    const fs::path dir = fixtures::scratch_dir("sha256-files");
    // The fixed seed gives the same bytes on every run, so a size that fails once fails again.
    std::mt19937 random(7);
    // The last size, 196731 bytes, is three full pieces of 65536 and a tail of 123.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                             std::size_t{3 * 65536 + 123}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        const fs::path file = dir / ("bytes-" + std::to_string(size));
        // The temporary stream closes at the end of this statement, so all bytes are on disk
        // before sha256sum and sha256_of_file open the file.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

        const fixtures::CommandOutput sum = fixtures::run_command("sha256sum " + fixtures::shell_quote(file));
        ASSERT_EQ(sum.status, 0);
        // sha256sum prints the digest's 64 hex digits first and the file name after them.
        EXPECT_EQ(umbraveil::sha256_of_file(file).hex(), sum.text.substr(0, 64));
        EXPECT_EQ(umbraveil::sha256_of_file(file), umbraveil::sha256_of(bytes));
    }
}

TEST(Sha256, AFileThatCannotBeReadIsAnErrorNamingIt)
{
    const fs::path dir = fixtures::scratch_dir("sha256-errors");
    // The two paths fail differently: the missing one cannot be opened, while on Linux a directory
    // opens for reading and fails only when read.
    for (const fs::path& path : {dir / "missing.pdf", dir}) {
        try {
            umbraveil::sha256_of_file(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
}

TEST(Sha256, HexReadsBackAndRefusesAnythingElse)
{
    const Sha256Digest abc = umbraveil::sha256_of("abc");
    EXPECT_EQ(Sha256Digest::from_hex(abc.hex()), abc);
    // Upper-case digits are accepted too, though hex() writes lower case.
    EXPECT_EQ(Sha256Digest::from_hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), abc);
    const std::string good = abc.hex();
    // Lengths 0, 63 and 65 come first; the other three are 64 long with one bad character: a
    // letter past f, a space that number parsers often skip, and a byte that is negative where
    // char is signed.
    for (const std::string& bad : {std::string(), good.substr(1), good + "0", "g" + good.substr(1),
                                   " " + good.substr(1), good.substr(0, 63) + "\xC3"})
        EXPECT_FALSE(Sha256Digest::from_hex(bad)) << bad;
}

} // namespace

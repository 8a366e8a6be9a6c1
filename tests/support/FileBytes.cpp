/*
 * Reads a whole file in binary mode, so its bytes arrive unchanged.
 */
#include "FileBytes.h"

#include <fstream>
#include <iterator>

namespace fixtures {

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace fixtures

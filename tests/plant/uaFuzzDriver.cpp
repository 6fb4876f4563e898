// Runs a fuzz target without libFuzzer: every seed file as it is, then a
// fixed number of mutations (bit flips, byte changes, cuts, inserts,
// splices) drawn from a fixed-seed generator, so every run is the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& s)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SEED_DIR ITERATIONS\n", argv[0]);
        return 2;
    }
    std::vector<std::string> seeds;
    for (const auto& f : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream in(f.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) return 2;
    for (const auto& s : seeds) run(s);
    const long iterations = std::strtol(argv[2], nullptr, 10);
    std::mt19937_64 rng(1);
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    const std::uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x40, 0x18, 0x17, 0x19, 0xC0};
    for (long i = 0; i < iterations; ++i) {
        std::string s = seeds[pick(seeds.size())];
        // Every fourth input is steered to the single-value entries.
        if (i % 4 == 1 && !s.empty()) s[0] = static_cast<char>(1 + pick(4));
        const int edits = 1 + static_cast<int>(pick(8));
        for (int k = 0; k < edits && !s.empty(); ++k) {
            const std::size_t at = pick(s.size());
            switch (pick(6)) {
            case 0: s[at] = static_cast<char>(s[at] ^ (1 << pick(8))); break;
            case 1: s[at] = static_cast<char>(interesting[pick(sizeof interesting)]); break;
            case 2: s.erase(at, 1 + pick(16)); break;
            case 3: s.insert(at, std::string(1 + pick(8), static_cast<char>(rng()))); break;
            case 4: s.resize(at + 1); break;
            case 5: {
                const std::string& other = seeds[pick(seeds.size())];
                const std::size_t from = pick(other.size());
                s.replace(at, pick(64), other.substr(from, pick(64)));
                break;
            }
            }
        }
        run(s);
    }
    std::printf("%ld inputs ran clean\n", iterations + static_cast<long>(seeds.size()));
    return 0;
}

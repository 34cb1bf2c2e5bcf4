// A thumbnail module that fails on purpose, by what the stored file begins with: "crash" makes
// it crash, "hang" makes it hang, "hog" makes it ask for 2 GiB; a file that holds "spin" after
// its header makes it spend CPU time on four threads without end; any other file is its own
// "thumbnail". The tests put it in place of the real module beside a copy of the service.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

#include "media/thumbnails/ThumbnailMaker.h"

namespace {

constexpr size_t kHogBytes = size_t(2) << 30;

class CFaultyMaker final : public IThumbnailMaker {
public:
    void Make(const ThumbnailRequest& request, std::vector<char>& out) override
    {
        out.assign(1 << 20, '\0');
        const ssize_t got = pread(request.fd, out.data(), out.size(), 0);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        if (Begins(out, "crash"))
            raise(SIGSEGV);
        if (Begins(out, "hang")) {
            for (;;)
                pause();
        }
        if (Holds(out, "spin"))
            Spin();
        if (Begins(out, "hog")) {
            // Beyond the worker's memory limit the allocation throws, and the exception ends the worker.
            std::unique_ptr<char[]> hog(new char[kHogBytes]);
            hog[0] = 'h';
            out.assign(hog.get(), hog.get() + 1);
        }
    }

private:
    [[noreturn]] static void Spin()
    {
        for (int i = 0; i < 3; ++i)
            std::thread(Burn).detach();
        Burn();
    }
    [[noreturn]] static void Burn()
    {
        for (volatile unsigned long n = 0;; n = n + 1) {
        }
    }
    static bool Holds(const std::vector<char>& bytes, const char* text)
    {
        return std::search(bytes.begin(), bytes.end(), text, text + std::strlen(text)) != bytes.end();
    }
    static bool Begins(const std::vector<char>& bytes, const char* text)
    {
        return bytes.size() >= std::strlen(text) && std::memcmp(bytes.data(), text, std::strlen(text)) == 0;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IThumbnailMaker* KorvelThumbnailMaker()
{
    static CFaultyMaker maker;
    return &maker;
}

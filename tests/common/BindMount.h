#pragma once
#include <string>

namespace testing_support {

// A bind mount of one folder at another, made in a mount namespace of the calling thread's
// own (the processes it starts afterwards share it), so that nothing is left mounted on the
// machine when the test ends. Needs root and mount(2); Mounted() says whether it was made and
// Why() why not.
class BindMount {
public:
    BindMount(const std::string& folder, const std::string& at);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool Mounted() const { return m_bMounted; }
    const std::string& Why() const { return m_why; }

private:
    std::string m_at;
    bool m_bMounted = false;
    std::string m_why;
};

} // namespace testing_support

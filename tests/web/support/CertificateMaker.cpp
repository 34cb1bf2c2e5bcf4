#include "support/CertificateMaker.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace web_testing {

namespace {

const char kMaker[] = KORVEL_BIN_DIR "/../tests/korvel_make_certificate";

void CloseBoth(int fds[2])
{
    close(fds[0]);
    close(fds[1]);
}

} // namespace

CommandOutput RunCommand(const std::vector<std::string>& argv, const std::string& input, int timeoutMs)
{
    int in[2], out[2];
    if (pipe(in) != 0)
        return {};
    if (pipe(out) != 0) {
        CloseBoth(in);
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        CloseBoth(in);
        CloseBoth(out);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    for (size_t done = 0; done < input.size();) {
        const ssize_t n = write(in[1], input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(in[1]);

    CommandOutput result;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0)
            break;
        result.text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

CertificateMakerFolder::CertificateMakerFolder()
{
    char pattern[] = "/tmp/korvel-cert-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("no temporary folder");
    m_folder = pattern;
    if (std::system(("cp '" + std::string(kMaker) + "' '" + m_folder + "/'").c_str()) != 0)
        throw std::runtime_error("cannot copy the certificate maker runner");
}

CertificateMakerFolder::~CertificateMakerFolder()
{
    const int removed = std::system(("rm -rf '" + m_folder + "'").c_str());
    (void)removed;
}

CertificateMakerFolder::Result CertificateMakerFolder::Make(const CRequestSSLCertGenerate& request,
                                                            const std::string& certPathSetting) const
{
    const std::string config = File("config.cfg");
    std::ofstream file(config, std::ios::binary | std::ios::trunc);
    if (!certPathSetting.empty())
        file << "[Root]\n    [HttpServer]\n        {CertPath} = \"" << certPathSetting << "\"\n    [/HttpServer]\n[/Root]\n";
    file.close();

    const CommandOutput output =
        RunCommand({File("korvel_make_certificate"), config, request.m_strPassPhrase, request.m_strCountry,
                    request.m_strState, request.m_strLocality, request.m_strOrganisation, request.m_strOrgUnit,
                    request.m_strEmail, request.m_strCommonName});
    Result result;
    std::istringstream lines(output.text);
    std::string code;
    if (output.status == 0 && std::getline(lines, code) && !code.empty()) {
        result.code = std::atoi(code.c_str());
        std::getline(lines, result.path);
    }
    return result;
}

} // namespace web_testing

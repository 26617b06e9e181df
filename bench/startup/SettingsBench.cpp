// The settings store at start-up: the uses of one start (the language, the window's place,
// the column order, the folders: about 45 reads) against settings files of 500 bytes, 1 MiB
// (the largest that is read) and 49 MB, once with the store as it is (read once, bounded)
// and once opening the file afresh for every use. Each run is a child process of its own,
// so that its peak resident memory is its own. Prints milliseconds, peak MB and ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/fileconf.h>
#include <wx/init.h>

#include "Language.h"
#include "Settings.h"

namespace {

constexpr int kUses = 45;

struct Figures
{
    double ms = 0;
    double peakMb = 0;
};

void WriteSettings(const std::string& path, size_t size)
{
    std::string text = "Language=en_us\nColumnIndex=0123\n[MainWindow]\nX=10\nY=10\nWidth=600\nHeight=420\n";
    while (text.size() + 80 < size)
        text += "; " + std::string(76, 'x') + "\n";
    std::ofstream(path, std::ios::binary) << text;
}

void UseStore()
{
    LoadLanguage();
    long value = 0;
    for (int use = 1; use < kUses; ++use)
        OpenSettings()->Read("MainWindow/X", &value);
}

// As every use did before: a configuration object of its own, which reads the file.
void UseFreshObjects()
{
    long value = 0;
    for (int use = 0; use < kUses; ++use)
        wxFileConfig("VelmoraGUI", wxEmptyString, wxEmptyString, wxEmptyString,
                     wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE)
            .Read("MainWindow/X", &value);
}

Figures Run(const std::string& home, void (*uses)())
{
    int report[2];
    if (pipe(report) != 0)
        std::exit(1);
    const pid_t child = fork();
    if (child == 0)
    {
        setenv("HOME", home.c_str(), 1);
        wxInitializer initializer;
        const auto start = std::chrono::steady_clock::now();
        uses();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        (void)!write(report[1], &ms, sizeof ms);
        _exit(0);
    }
    close(report[1]);
    Figures figures;
    (void)!read(report[0], &figures.ms, sizeof figures.ms);
    close(report[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    figures.peakMb = usage.ru_maxrss / 1024.0;
    return figures;
}

}  // namespace

int main()
{
    char folder[] = "/tmp/velmora-settings-bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::printf("%-10s %24s %24s %16s\n", "file", "store: ms, peak MB", "fresh per use: ms, MB", "ratio ms, MB");
    for (const size_t size : {size_t(500), size_t(kLargestSettingsFile) - 100, size_t(49) << 20})
    {
        WriteSettings(std::string(folder) + "/.VelmoraGUI", size);
        const Figures store = Run(folder, UseStore);
        const Figures fresh = Run(folder, UseFreshObjects);
        std::printf("%-10zu %14.1f %9.1f %14.1f %9.1f %8.3f %7.3f\n", size, store.ms, store.peakMb, fresh.ms,
                    fresh.peakMb, store.ms / fresh.ms, store.peakMb / fresh.peakMb);
    }
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return 0;
}

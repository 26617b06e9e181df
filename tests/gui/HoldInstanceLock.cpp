// Holds the program's single-instance lock, as a running copy would, until its
// standard input closes. Prints "locked" once it holds it.
#include <cstdio>
#include <wx/init.h>
#include <wx/snglinst.h>

int main()
{
    wxInitializer initializer;
    wxSingleInstanceChecker checker("AppNameMutex");
    if (checker.IsAnotherRunning())
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    while (std::getchar() != EOF)
    {
    }
    return 0;
}

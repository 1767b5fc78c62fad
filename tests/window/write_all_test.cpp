// The real backend's write of a whole text, in process, into a pipe that is
// full while signals come in.
#include "platform/real/system.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vt {
namespace {

void on_signal(int) {}

TEST(WriteAll, SignalsWhileThePipeIsFullLoseNothing) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int room = fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(room, 0);
    // A handler without restarting: a write that has put nothing fails with EINTR.
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    std::string text(static_cast<std::size_t>(room) * 3, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    const pthread_t writer = pthread_self();
    std::string read;
    std::thread reader([&] {
        // Once the pipe is full, signals to the waiting writer, then all of it read.
        int held = 0;
        while (ioctl(ends[0], FIONREAD, &held) == 0 && held < room)
            usleep(1000);
        for (int i = 0; i < 10; ++i) {
            pthread_kill(writer, SIGUSR1);
            usleep(10000);
        }
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got <= 0) break;
            read.append(buffer, static_cast<std::size_t>(got));
        }
    });
    sys_write_all(ends[1], text.data(), text.size());
    close(ends[1]);
    reader.join();
    close(ends[0]);
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(read.size(), text.size());
    EXPECT_TRUE(read == text);
}

}  // namespace
}  // namespace vt

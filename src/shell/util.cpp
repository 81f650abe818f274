/*
 * Turns error numbers into messages for the user, formats seconds as UTC text, and works out
 * per-user folder paths from the environment. An error number is looked up in a table of Chinese
 * phrases, then joined with the C library's English text and the number itself. Folder paths start
 * from the home folder, which XDG variables can override for config and data. The folder code only
 * computes paths and creates nothing on disk.
 */
#include "shell/util.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>

namespace qs {

namespace {

// The Chinese for the errors a user meets with files, folders and disks;
// any other number is named as a system error.
const char* os_error_chinese(int err) {
    // On Linux some errno names share a value, such as EAGAIN with EWOULDBLOCK and EOPNOTSUPP with
    // ENOTSUP, so adding the second name as a case would not compile.
    switch (err) {
        case EPERM:
            return "不允许此操作";
        case ENOENT:
            return "文件或文件夹不存在";
        case EINTR:
            return "操作被中断";
        case EIO:
            return "读写磁盘时出错";
        case ENXIO:
            return "设备不存在";
        case E2BIG:
            return "参数过长";
        case EBADF:
            return "文件句柄无效";
        case EAGAIN:
            return "资源暂时不可用";
        case ENOMEM:
            return "内存不足";
        case EACCES:
            return "没有访问权限";
        case EFAULT:
            return "地址无效";
        case EBUSY:
            return "设备或资源正忙";
        case EEXIST:
            return "文件已存在";
        case EXDEV:
            return "不能跨磁盘移动";
        case ENODEV:
            return "设备不存在";
        case ENOTDIR:
            return "路径中有一项不是文件夹";
        case EISDIR:
            return "这是一个文件夹";
        case EINVAL:
            return "参数无效";
        case ENFILE:
        case EMFILE:
            return "打开的文件过多";
        case ETXTBSY:
            return "文件正被使用";
        case EFBIG:
            return "文件过大";
        case ENOSPC:
            return "磁盘空间不足";
        case ESPIPE:
            return "不能在此文件中定位";
        case EROFS:
            return "磁盘为只读";
        case EMLINK:
            return "链接过多";
        case EPIPE:
            return "连接已断开";
        case EDEADLK:
            return "文件锁冲突";
        case ENAMETOOLONG:
            return "文件名或路径过长";
        case ENOLCK:
            return "无法加锁";
        case ENOSYS:
            return "系统不支持此功能";
        case ENOTEMPTY:
            return "文件夹不为空";
        case ELOOP:
            return "符号链接层数过多（可能是链接循环）";
        case ENODATA:
            return "没有数据";
        case ETIME:
        case ETIMEDOUT:
            return "操作超时";
        case ENOLINK:
            return "链接已断开";
        case EOVERFLOW:
            return "数值超出范围";
        case EILSEQ:
            return "文件名含有无效字符";
        case ENOTSOCK:
            return "不是套接字";
        case EOPNOTSUPP:
            return "不支持此操作";
        case EADDRINUSE:
            return "地址已被占用";
        case ENETDOWN:
        case ENETUNREACH:
            return "网络不可用";
        case ECONNABORTED:
        case ECONNRESET:
            return "连接被中断";
        case ENOTCONN:
            return "未连接";
        case ECONNREFUSED:
            return "连接被拒绝";
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return "主机不可达";
        case ESTALE:
            return "网络文件已失效";
        case EREMOTEIO:
            return "远程读写出错";
        case EDQUOT:
            return "超出磁盘配额";
        case ENOMEDIUM:
            return "没有插入介质";
        case ECANCELED:
            return "操作已取消";
        // Null tells os_error_text to build a phrase from the number instead.
        default:
            return nullptr;
    }
}

}  // namespace

std::string os_error_text(int err) {
    // Tested first because -1 is no errno value and neither lookup below has a text for it.
    if (err == kNotRegularFile) return "不是普通文件（Not a regular file）";
    // Made once, on the first call, and kept for the life of the process; newlocale leaves the
    // process's own locale unchanged.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* text = c_locale ? strerror_l(err, c_locale) : "Unknown error";
    const char* chinese = os_error_chinese(err);
    // The + binds tighter than the ?:, so the number joins only the fallback phrase; ENOENT gives
    // "文件或文件夹不存在" here, without its 2.
    std::string head = chinese ? chinese : "系统错误 " + std::to_string(err);
    return head + "（" + text + ", os error " + std::to_string(err) + "）";
}

// Counts from the Unix epoch, so 86400 gives "1970-01-02T00:00:00Z".
std::string utc_timestamp(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string utc_timestamp() { return utc_timestamp(static_cast<std::int64_t>(std::time(nullptr))); }

// An empty HOME counts as unset; the password database comes next, and "/" is the last resort, so
// the result is never empty.
static std::filesystem::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

static std::filesystem::path xdg(const char* var, const std::filesystem::path& fallback) {
    const char* v = std::getenv(var);
    // An empty value fails this test too, since its first character is the terminating NUL.
    if (v && *v == '/') return v;  // relative values are ignored, as the XDG rules say
    return fallback;
}

UserDirs user_dirs(std::string_view id) {
    UserDirs d;
    // Set first, because both fallbacks below are built from it.
    d.home = home_dir();
    // The id must not start with a slash: joining an absolute path would replace the base folder
    // instead of extending it.
    d.config = xdg("XDG_CONFIG_HOME", d.home / ".config") / std::string(id);
    d.data = xdg("XDG_DATA_HOME", d.home / ".local" / "share") / std::string(id);
    d.logs = d.data / "logs";
    return d;
}

}  // namespace qs

/*
 * Assembles what the window application needs before its event loop: the context, the builder with
 * its plugins and handlers, and the set-up step. The context is filled on a short-lived thread
 * that writes into the caller's object and is joined before that object is read. The builder
 * registers the migrations under the same connection name that the context preloads, so the two
 * must stay equal. A failed context ends the process with status 101 and a missing migration file
 * throws, while window trouble in the set-up step is only logged.
 */
#include "app/startup.hpp"

#include "app/command_table.hpp"
#include "shell/log.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace qs::app {

std::vector<sql::Migration> migrations() {
    static const struct {
        std::int64_t version;
        const char* description;
        const char* file;
    } kList[] = {
        {1, "create_initial_schema", "/0001_create_initial_schema.sql"},
        {2, "add_document_packaging", "/0002_add_document_packaging.sql"},
        {3, "fix_package_items_for_document_entries", "/0003_fix_package_items_for_document_entries.sql"},
        {4, "document_classification_redesign", "/0004_document_classification_redesign.sql"},
        {5, "project_template_binding", "/0005_project_template_binding.sql"},
        {6, "section_classification", "/0006_section_classification.sql"},
        {7, "foreign_key_indexes", "/0007_foreign_key_indexes.sql"},
        {8, "document_list_order_index", "/0008_document_list_order_index.sql"},
    };
    auto files = embedded_migrations();
    std::vector<sql::Migration> out;
    // The list, not the embedding, sets the order; an embedded file that no entry names is
    // ignored.
    for (const auto& m : kList) {
        for (const auto& f : files) {
            if (f.path == m.file) {
                out.push_back({m.version, m.description, std::string_view(reinterpret_cast<const char*>(f.data), f.size)});
            }
        }
    }
    // One match per entry gives 8; a path without its file gives 7 and throws.
    if (out.size() != std::size(kList)) throw std::logic_error("a migration file is missing from the build");
    return out;
}

shell::AppContext build_app_context() {
    shell::AppContext c;
    c.identifier = "com.brackwater.quillstone";
    c.product_name = "Quillstone";
    c.version = "0.2.2";
    c.window.label = "main";
    c.window.url = "index.html";
    c.window.title = "Quillstone — 青石";
    c.window.width = 1200;
    c.window.height = 800;
    c.window.min_width = 1024;
    c.window.min_height = 640;
    c.window.center = true;
#ifndef NDEBUG
    c.window.devtools = true;
#endif
    c.sql_preload = {kConnection};
    c.assets = embedded_assets();
    c.granted = {"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:fs|read_file"};
    return c;
}

namespace {
// Entry point for pthread_create. The result doubles as the success flag: `out` when the context
// is filled, null when building it threw, since an exception must not leave a thread function.
void* context_thread(void* out) {
    try {
        *static_cast<shell::AppContext*>(out) = build_app_context();
        return out;
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

shell::AppContext build_context_on_thread() {
    shell::AppContext ctx;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    if (pthread_create(&thread, &attr, &context_thread, &ctx) != 0) {
        pthread_attr_destroy(&attr);
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::_Exit(101);
    }
    pthread_setname_np(thread, "app-context");
    pthread_attr_destroy(&attr);
    void* result = nullptr;
    // The thread writes into `ctx` on this stack, so it must have ended before `ctx` is read or
    // returned.
    pthread_join(thread, &result);
    if (!result) {
        std::fprintf(stderr, "the generated application context failed during creation\n");
        std::_Exit(101);
    }
    return ctx;
}

shell::Builder make_builder(std::FILE* console) {
    shell::Builder b;
    b.plugin(shell::link_opener_plugin())
        .plugin(shell::sql_plugin(kConnection, migrations()))
        .plugin(shell::dialog_plugin())
        .plugin(shell::fs_plugin())
        .plugin(shell::system_open_plugin())
        .plugin(shell::log_plugin(shell::LogTargets{console, true}))
        .invoke_handler(&invoke_handler)
        .quick_handler(&quick_handler)
        .setup(&setup);
    return b;
}

void setup(shell::AppHandle& app) {
    // Both callables may be unset, so each is tested before its call; an unset has_window is
    // reported like a missing window.
    if (app.has_window && app.has_window("main")) {
        if (app.maximize_window) {
            if (auto err = app.maximize_window("main")) log::warn(kTarget, "failed to maximize main window: " + *err);
        }
    } else {
        log::warn(kTarget, "main window not found during startup");
    }
    log::info(kTarget, "Quillstone starting");
}

}  // namespace qs::app

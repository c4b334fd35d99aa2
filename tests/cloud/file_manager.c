/* A stand-in for the desktop's file manager on a private session bus: it owns
 * org.freedesktop.FileManager1, appends each ShowItems call's URIs (one per line) to the
 * file named by its first argument, and prints "ready" once the name is owned. */
#include <gio/gio.h>
#include <stdio.h>

static const gchar introspection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

static const char *log_path;

static void on_call(GDBusConnection *c, const gchar *sender, const gchar *path, const gchar *iface,
                    const gchar *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)data;
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter *it = NULL;
    const gchar *uri = NULL, *startup = NULL;
    g_variant_get(params, "(as&s)", &it, &startup);
    FILE *f = fopen(log_path, "a");
    while (g_variant_iter_next(it, "&s", &uri))
      if (f) fprintf(f, "%s\n", uri);
    if (f) fclose(f);
    g_variant_iter_free(it);
  }
  g_dbus_method_invocation_return_value(inv, NULL);
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
static GDBusNodeInfo *info;

static void on_bus(GDBusConnection *c, const gchar *name, gpointer data) {
  (void)name, (void)data;
  g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, NULL, NULL,
                                    NULL);
}

static void on_name(GDBusConnection *c, const gchar *name, gpointer data) {
  (void)c, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  log_path = argv[1];
  info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 NULL, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}

/* A window that offers the files named on its command line as a drag of text/uri-list,
 * so that the window tests can drop them on the program with xdotool. Prints "ready" once
 * it is shown, "begin" when a drag starts and "sent N" after handing the list over; ends
 * when the drag ends. */
#include <gtk/gtk.h>
#include <stdio.h>

static gchar** uris;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer u) {
  gtk_selection_data_set_uris(data, uris);
  printf("sent %u\n", g_strv_length(uris));
  fflush(stdout);
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer u) {
  printf("begin\n");
  fflush(stdout);
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer u) { gtk_main_quit(); }

static gboolean on_mapped(GtkWidget* w, GdkEvent* e, gpointer u) {
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  uris = g_new0(gchar*, argc);
  for (int i = 1; i < argc; ++i) uris[i - 1] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

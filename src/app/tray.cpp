#include "app/tray.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>
#include <vector>
#include <stdexcept>

#include "app/tray_icon.hpp"
#include "clipboard/exit_drain.hpp"
#include "common/guarded.hpp"
#include "common/paths.hpp"
#include "core/command.hpp"
#include "core/support_trace.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace pixmaron::app {

const std::array<const char*, 19> kTrayLanguages = {"en", "vi", "zh", "ja", "ko", "es", "fr",
                                                    "de", "pt", "ru", "tr", "ar", "it", "th",
                                                    "hi", "id", "nl", "pl", "uk"};

const std::array<const char*, 9> tray_capture_item_ids = {
    "capture_screen", "capture_region",   "capture_window", "capture_ocr",   "capture_translate",
    "capture_quick",  "capture_beautify", "capture_gif",    "capture_scroll"};

namespace {

struct LabelRow {
  const char* key;
  std::array<const char*, 19> text;  // in the order of kTrayLanguages
};

// clang-format off
const LabelRow kLabels[] = {
    {"capture_screen",
     {"Capture Screen",
      "Chụp Toàn Màn Hình",
      "全屏截图",
      "画面全体をキャプチャ",
      "전체 화면 캡처",
      "Capturar Pantalla",
      "Capturer l'Écran",
      "Bildschirm aufnehmen",
      "Capturar Tela",
      "Снимок экрана",
      "Ekranı Yakala",
      "التقاط الشاشة",
      "Cattura Schermo",
      "จับภาพหน้าจอ",
      "स्क्रीन कैप्चर",
      "Tangkap Layar",
      "Scherm vastleggen",
      "Zrzut ekranu",
      "Знімок екрану"}},
    {"capture_region",
     {"Capture Region",
      "Chụp Vùng Chọn",
      "区域截图",
      "範囲をキャプチャ",
      "영역 캡처",
      "Capturar Región",
      "Capturer une Région",
      "Bereich aufnehmen",
      "Capturar Região",
      "Снимок области",
      "Bölge Yakala",
      "التقاط منطقة",
      "Cattura Regione",
      "จับภาพพื้นที่",
      "क्षेत्र कैप्चर",
      "Tangkap Area",
      "Gebied vastleggen",
      "Zrzut obszaru",
      "Знімок області"}},
    {"capture_window",
     {"Capture Window",
      "Chụp Cửa Sổ",
      "窗口截图",
      "ウィンドウをキャプチャ",
      "창 캡처",
      "Capturar Ventana",
      "Capturer une Fenêtre",
      "Fenster aufnehmen",
      "Capturar Janela",
      "Снимок окна",
      "Pencere Yakala",
      "التقاط نافذة",
      "Cattura Finestra",
      "จับภาพหน้าต่าง",
      "विंडो कैप्चर",
      "Tangkap Jendela",
      "Venster vastleggen",
      "Zrzut okna",
      "Знімок вікна"}},
    {"ocr_capture",
     {"OCR Capture",
      "Chụp OCR",
      "OCR 截图",
      "OCR キャプチャ",
      "OCR 캡처",
      "Captura OCR",
      "Capture OCR",
      "OCR-Aufnahme",
      "Captura OCR",
      "OCR-снимок",
      "OCR Yakalama",
      "التقاط OCR",
      "Cattura OCR",
      "จับภาพ OCR",
      "OCR कैप्चर",
      "Tangkapan OCR",
      "OCR-opname",
      "Zrzut OCR",
      "OCR-знімок"}},
    {"translate_capture",
     {"Translate Screen",
      "Dịch Màn Hình",
      "截图并翻译",
      "キャプチャ＆翻訳",
      "캡처 및 번역",
      "Capturar y Traducir",
      "Capturer et Traduire",
      "Erfassen & Übersetzen",
      "Capturar e Traduzir",
      "Захват и перевод",
      "Yakala ve Çevir",
      "التقاط وترجمة",
      "Cattura e Traduci",
      "จับภาพและแปล",
      "कैप्चर और अनुवाद",
      "Tangkap & Terjemahkan",
      "Vastleggen en Vertalen",
      "Przechwyć i Przetłumacz",
      "Захопити та перекласти"}},
    {"quick_capture",
     {"Quick Capture",
      "Chụp Nhanh",
      "快速截图",
      "クイックキャプチャ",
      "빠른 캡처",
      "Captura Rápida",
      "Capture Rapide",
      "Schnellaufnahme",
      "Captura Rápida",
      "Быстрый снимок",
      "Hızlı Yakalama",
      "التقاط سريع",
      "Cattura Rapida",
      "จับภาพด่วน",
      "त्वरित कैप्चर",
      "Tangkapan Cepat",
      "Snelle opname",
      "Szybki zrzut",
      "Швидкий знімок"}},
    {"capture_beautify",
     {"Capture & Beautify",
      "Chụp & Làm Đẹp",
      "截图美化",
      "キャプチャ＆美化",
      "캡처 & 꾸미기",
      "Capturar y Embellecer",
      "Capturer et Embellir",
      "Aufnehmen & Verschönern",
      "Capturar e Embelezar",
      "Снимок и украшение",
      "Yakala ve Güzelleştir",
      "التقاط وتجميل",
      "Cattura e Abbellisci",
      "จับภาพและตกแต่ง",
      "कैप्चर और सुंदर बनाएं",
      "Tangkap & Percantik",
      "Vastleggen & Verfijnen",
      "Zrzut i upiększ",
      "Знімок і прикрашання"}},
    {"capture_gif",
     {"Record GIF",
      "Quay GIF",
      "录制 GIF",
      "GIF 録画",
      "GIF 녹화",
      "Grabar GIF",
      "Enregistrer GIF",
      "GIF aufnehmen",
      "Gravar GIF",
      "Запись GIF",
      "GIF Kaydet",
      "تسجيل GIF",
      "Registra GIF",
      "บันทึก GIF",
      "GIF रिकॉर्ड करें",
      "Rekam GIF",
      "GIF opnemen",
      "Nagraj GIF",
      "Запис GIF"}},
    {"capture_scroll",
     {"Scrolling Screenshot",
      "Chụp cuộn trang",
      "滚动截图",
      "スクロールスクリーンショット",
      "스크롤 스크린샷",
      "Captura con Desplazamiento",
      "Capture par Défilement",
      "Scrolling-Screenshot",
      "Captura com Rolagem",
      "Скриншот с прокруткой",
      "Kaydırmalı Ekran Görüntüsü",
      "لقطة تمرير",
      "Cattura a Scorrimento",
      "ภาพหน้าจอเลื่อน",
      "स्क्रॉलिंग स्क्रीनशॉट",
      "Tangkapan Gulir",
      "Scrollend Schermopname",
      "Zrzut Przewijany",
      "Скріншот з прокруткою"}},
    {"capture_markup",
     {"Quick Markup",
      "Đánh dấu nhanh",
      "快速标注",
      "クイックマークアップ",
      "빠른 마크업",
      "Marcado rápido",
      "Annotation rapide",
      "Schnell markieren",
      "Marcação rápida",
      "Быстрая разметка",
      "Hızlı işaretleme",
      "ترميز سريع",
      "Markup rapido",
      "มาร์กอัปด่วน",
      "त्वरित मार्कअप",
      "Markup cepat",
      "Snel markeren",
      "Szybkie oznaczanie",
      "Швидка розмітка"}},
    {"upload_last_screenshot",
     {"Upload Last Screenshot",
      "Tải Lên Ảnh Gần Nhất",
      "上传最近截图",
      "最後のスクリーンショットをアップロード",
      "마지막 스크린샷 업로드",
      "Subir Última Captura",
      "Téléverser Dernière Capture",
      "Letzten Screenshot hochladen",
      "Enviar Última Captura",
      "Загрузить последний снимок",
      "Son Ekran Görüntüsünü Yükle",
      "رفع آخر لقطة شاشة",
      "Carica Ultimo Screenshot",
      "อัปโหลดภาพหน้าจอล่าสุด",
      "अंतिम स्क्रीनशॉट अपलोड करें",
      "Unggah Tangkapan Terakhir",
      "Laatste schermafbeelding uploaden",
      "Prześlij ostatni zrzut",
      "Завантажити останній знімок"}},
    {"open",
     {"Open Pixmaron",
      "Mở Pixmaron",
      "打开 Pixmaron",
      "Pixmaron を開く",
      "Pixmaron 열기",
      "Abrir Pixmaron",
      "Ouvrir Pixmaron",
      "Pixmaron öffnen",
      "Abrir Pixmaron",
      "Открыть Pixmaron",
      "Pixmaron'ı Aç",
      "فتح Pixmaron",
      "Apri Pixmaron",
      "เปิด Pixmaron",
      "Pixmaron खोलें",
      "Buka Pixmaron",
      "Pixmaron openen",
      "Otwórz Pixmaron",
      "Відкрити Pixmaron"}},
    {"preferences",
     {"Preferences…",
      "Tùy Chọn…",
      "偏好设置…",
      "環境設定…",
      "환경설정…",
      "Preferencias…",
      "Préférences…",
      "Einstellungen…",
      "Preferências…",
      "Настройки…",
      "Tercihler…",
      "التفضيلات…",
      "Preferenze…",
      "การตั้งค่า…",
      "प्राथमिकताएँ…",
      "Preferensi…",
      "Voorkeuren…",
      "Preferencje…",
      "Налаштування…"}},
    {"about",
     {"About Pixmaron",
      "Giới Thiệu Pixmaron",
      "关于 Pixmaron",
      "Pixmaron について",
      "Pixmaron 정보",
      "Acerca de Pixmaron",
      "À propos de Pixmaron",
      "Über Pixmaron",
      "Sobre o Pixmaron",
      "О программе Pixmaron",
      "Pixmaron Hakkında",
      "حول Pixmaron",
      "Informazioni su Pixmaron",
      "เกี่ยวกับ Pixmaron",
      "Pixmaron के बारे में",
      "Tentang Pixmaron",
      "Over Pixmaron",
      "O Pixmaron",
      "Про Pixmaron"}},
    {"check_updates",
     {"Check for Updates…",
      "Kiểm Tra Cập Nhật…",
      "检查更新…",
      "アップデートを確認…",
      "업데이트 확인…",
      "Buscar Actualizaciones…",
      "Vérifier les Mises à Jour…",
      "Nach Updates suchen…",
      "Verificar Atualizações…",
      "Проверить обновления…",
      "Güncellemeleri Kontrol Et…",
      "التحقق من التحديثات…",
      "Controlla Aggiornamenti…",
      "ตรวจสอบอัปเดต…",
      "अपडेट जाँचें…",
      "Periksa Pembaruan…",
      "Controleren op updates…",
      "Sprawdź aktualizacje…",
      "Перевірити оновлення…"}},
    {"quit",
     {"Quit Pixmaron",
      "Thoát Pixmaron",
      "退出 Pixmaron",
      "Pixmaron を終了",
      "Pixmaron 종료",
      "Salir de Pixmaron",
      "Quitter Pixmaron",
      "Pixmaron beenden",
      "Sair do Pixmaron",
      "Выйти из Pixmaron",
      "Pixmaron'tan Çık",
      "إنهاء Pixmaron",
      "Esci da Pixmaron",
      "ออกจาก Pixmaron",
      "Pixmaron छोड़ें",
      "Keluar Pixmaron",
      "Pixmaron afsluiten",
      "Zakończ Pixmaron",
      "Вийти з Pixmaron"}},
};
// clang-format on

// The menu layout: item id, label key and shortcut key (empty for items without a shortcut).
struct ItemSpec {
  const char* id;
  const char* label_key;
  const char* shortcut_key;
};
const ItemSpec kCaptureItems[] = {
    {"capture_screen", "capture_screen", "capture"},
    {"capture_region", "capture_region", "capture_region"},
    {"capture_window", "capture_window", "capture_window"},
    {"capture_ocr", "ocr_capture", "capture_ocr"},
    {"capture_translate", "translate_capture", "capture_translate"},
    {"capture_quick", "quick_capture", "capture_quick"},
    {"capture_beautify", "capture_beautify", "capture_beautify"},
    {"capture_gif", "capture_gif", "capture_gif"},
    {"capture_scroll", "capture_scroll", "capture_scroll"},
};

struct DefaultShortcut {
  const char* key;
  const char* text;
};
const DefaultShortcut kDefaultShortcuts[] = {
    {"capture", "Ctrl+Alt+1"},           {"capture_region", "Ctrl+Alt+2"},
    {"capture_window", "Ctrl+Alt+3"},    {"capture_ocr", "Ctrl+Alt+4"},
    {"capture_quick", "Ctrl+Alt+5"},     {"capture_beautify", "Ctrl+Alt+6"},
    {"capture_translate", "Ctrl+Alt+7"}, {"capture_markup", "Ctrl+Alt+9"},
    {"capture_gif", "Ctrl+Shift+G"},
};

// The last language given to update_tray_language, already normalised.
Guarded<std::optional<std::string>>& language_slot() {
  static Guarded<std::optional<std::string>> slot;
  return slot;
}
// The shortcut texts of the last update_tray_shortcuts.
Guarded<std::optional<ShortcutTexts>>& shortcut_texts() {
  static Guarded<std::optional<ShortcutTexts>> texts;
  return texts;
}

// The name a Linux keyboard gives a modifier of a stored shortcut, or empty for a key that is no
// modifier. Command, Cmd and Meta are bound to the logo key here, so they read "Super".
std::string_view linux_modifier_name(std::string_view part) {
  std::string lower(part);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "commandorcontrol" || lower == "cmdorctrl" || lower == "control" || lower == "ctrl") {
    return "Ctrl";
  }
  if (lower == "alt" || lower == "option") return "Alt";
  if (lower == "shift") return "Shift";
  if (lower == "super" || lower == "meta" || lower == "command" || lower == "cmd") return "Super";
  return {};
}

}  // namespace

std::string linux_shortcut_text(std::string_view stored) {
  std::string out;
  size_t start = 0;
  while (start <= stored.size()) {
    size_t plus = stored.find('+', start);
    // A "+" right after a separator (or at the very end) is the plus key itself.
    if (plus == start && plus != std::string_view::npos) plus = stored.find('+', start + 1);
    auto part = stored.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    bool last = plus == std::string_view::npos;
    if (!out.empty()) out += '+';
    auto modifier = linux_modifier_name(part);
    if (!last && !modifier.empty()) {
      out += modifier;
    } else if (last && part.size() == 1) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    } else {
      out += part;
    }
    if (last) break;
    start = plus + 1;
  }
  return out;
}

std::string normalize_tray_language(std::string_view language) {
  if (language.size() != 2) return "en";
  for (const char* code : kTrayLanguages) {
    if (language == code) return code;
  }
  return "en";
}

std::string tray_label(std::string_view key, std::string_view language) {
  size_t column = 0;
  for (size_t i = 0; i < kTrayLanguages.size(); ++i) {
    if (language == kTrayLanguages[i]) column = i;
  }
  for (const auto& row : kLabels) {
    if (key == row.key) return row.text[column];
  }
  return std::string(key);
}

std::string current_tray_language() {
  auto guard = language_slot().lock();
  if (guard.poisoned() || !guard->has_value()) return "en";
  return normalize_tray_language(**guard);
}

std::string format_accelerator_text(std::string_view key,
                                    const std::optional<ShortcutTexts>& snapshot) {
  if (snapshot) {
    auto it = snapshot->find(std::string(key));
    if (it != snapshot->end()) {
      return linux_shortcut_text(it->second);
    }
  }
  for (const auto& d : kDefaultShortcuts) {
    if (key == d.key) return d.text;
  }
  return "";
}

std::string tray_item_text(std::string_view label, std::string_view shortcut) {
  std::string text(label);
  if (!shortcut.empty()) {
    text += "  ";
    text += shortcut;
  }
  return text;
}

std::optional<std::string> tray_capture_event_name(std::string_view item_id) {
  static constexpr std::string_view kPrefix = "capture_";
  static constexpr const char* kWords[] = {"screen", "region",   "window", "ocr",    "translate",
                                           "quick",  "beautify", "gif",    "scroll", "markup"};
  if (item_id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  auto word = item_id.substr(kPrefix.size());
  for (const char* w : kWords) {
    if (word == w) return "tray-capture-" + std::string(word);
  }
  return std::nullopt;
}

Result<TrayMenu> build_tray_menu(std::string_view language) {
  std::optional<ShortcutTexts> snapshot;
  {
    auto guard = shortcut_texts().lock();
    if (!guard.poisoned()) snapshot = *guard;
  }
  TrayMenu menu;
  for (const auto& item : kCaptureItems) {
    menu.push_back({item.id, tray_item_text(tray_label(item.label_key, language),
                                            format_accelerator_text(item.shortcut_key, snapshot))});
  }
  auto plain = [&](const char* id, const char* key) {
    menu.push_back({id, tray_label(key, language)});
  };
  plain("upload_last_screenshot", "upload_last_screenshot");
  menu.push_back({});
  plain("show", "open");
  plain("preferences", "preferences");
  menu.push_back({});
  plain("about", "about");
  plain("check_updates", "check_updates");
  menu.push_back({});
  plain("quit", "quit");
  return menu;
}

// ---- handlers ----

void on_tray_menu_event(CallbackTarget& target, std::string_view item_id) {
  if (item_id == "quit") {
    (void)append_support_trace("tray.quit_received", "");
    target.exit_app(0);
    return;
  }
  if (item_id == "show") {
    if (target.has_main_window()) target.bring_main_to_front();
    return;
  }
  if (auto event = tray_capture_event_name(item_id)) {
    if (item_id == "capture_quick") {
      std::fputs("Tray: Quick Capture\n", stdout);
      std::fflush(stdout);
    }
    if (target.has_main_window()) target.emit(*event);
    return;
  }
  const char* front_event = item_id == "about"           ? "tray-about"
                            : item_id == "preferences"   ? "tray-preferences"
                            : item_id == "check_updates" ? "tray-check-updates"
                                                         : nullptr;
  if (front_event) {
    if (target.has_main_window()) {
      target.bring_main_to_front();
      target.emit(front_event);
    }
    return;
  }
  if (item_id == "upload_last_screenshot") {
    if (target.has_main_window()) target.emit("tray-upload-last");
  }
}

void on_tray_icon_event(CallbackTarget& target, const TrayIconEvent& event) {
  if (event.kind != TrayIconEvent::Kind::Click || event.button != TrayMouseButton::Left ||
      event.state != TrayButtonState::Up) {
    return;
  }
  if (target.has_main_window()) target.bring_main_to_front();
}

// ---- the shell adapter ----

namespace {

class ShellTarget final : public CallbackTarget {
 public:
  explicit ShellTarget(shell::App& app) : app_(app) {}
  bool has_main_window() override { return app_.window("main") != nullptr; }
  void bring_main_to_front() override {
    if (auto* w = app_.window("main")) {
      w->show();
      w->unminimize();
      w->focus();
    }
  }
  void emit(const std::string& event) override { (void)app_.emit(event, nullptr); }
  void exit_app(int32_t code) override { clipboard::exit_app_with_code(app_, code); }
  void run_blocking(std::function<void()> job) override { shell::spawn_blocking(std::move(job)); }

 private:
  shell::App& app_;
};

}  // namespace

std::shared_ptr<CallbackTarget> shell_callback_target(shell::App& app) {
  return std::make_shared<ShellTarget>(app);
}

// ---- the tray icon (libayatana-appindicator, loaded at run time) ----

namespace {

// The few entry points of the indicator library that the tray uses.
struct IndicatorApi {
  using NewWithPath = void* (*)(const char*, const char*, int, const char*);
  using SetStatus = void (*)(void*, int);
  using SetMenu = void (*)(void*, GtkMenu*);
  using SetText = void (*)(void*, const char*);
  NewWithPath new_with_path = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetText set_title = nullptr;
};
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

Result<IndicatorApi> load_indicator_api() {
  static std::optional<IndicatorApi> api;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = nullptr;
    std::string causes;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (lib) break;
      const char* e = dlerror();
      if (!causes.empty()) causes += "; ";
      causes += e ? e : name;
    }
    if (!lib) {
      failure = "Failed to load the tray library: " + causes;
      return;
    }
    IndicatorApi a;
    a.new_with_path =
        reinterpret_cast<IndicatorApi::NewWithPath>(dlsym(lib, "app_indicator_new_with_path"));
    a.set_status =
        reinterpret_cast<IndicatorApi::SetStatus>(dlsym(lib, "app_indicator_set_status"));
    a.set_menu = reinterpret_cast<IndicatorApi::SetMenu>(dlsym(lib, "app_indicator_set_menu"));
    a.set_title = reinterpret_cast<IndicatorApi::SetText>(dlsym(lib, "app_indicator_set_title"));
    if (!a.new_with_path || !a.set_status || !a.set_menu || !a.set_title) {
      failure = "Failed to load the tray library: missing app_indicator entry points";
      return;
    }
    api = a;
  });
  if (!api) return err(failure);
  return *api;
}

struct MainTray {
  IndicatorApi api;
  void* indicator = nullptr;  // AppIndicator*, never freed: the tray lives until exit
  GtkWidget* menu = nullptr;  // our reference to the menu the indicator shows
  TrayMenu model;
  std::shared_ptr<CallbackTarget> target;
  guint host_watch = 0;  // our own watch of the tray host's name
  guint recheck = 0;     // the timer that looks whether the indicator registered with the host
  int rebuilds = 0;      // indicators built again since the host appeared
};

// The application's tray icons by id; only "main-tray" exists. Main thread.
std::mutex g_tray_mu;
std::map<std::string, std::shared_ptr<MainTray>> g_trays;

std::shared_ptr<MainTray> find_tray(const std::string& id) {
  std::lock_guard lk(g_tray_mu);
  auto it = g_trays.find(id);
  return it == g_trays.end() ? nullptr : it->second;
}

void on_item_activate(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "pixmaron-item-id"));
  auto tray = find_tray(kMainTrayId);
  if (!id || !tray || !tray->target) return;
  // Keep the target alive while the handler runs, even if the tray is replaced meanwhile.
  auto target = tray->target;
  on_tray_menu_event(*target, id);
}

GtkWidget* realize_menu(const TrayMenu& model) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& entry : model) {
    GtkWidget* item = entry.separator() ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.text.c_str());
    if (!entry.separator()) {
      g_object_set_data_full(G_OBJECT(item), "pixmaron-item-id", g_strdup(entry.id.c_str()),
                             g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
    }
    gtk_widget_set_sensitive(item, TRUE);
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

// Checks that the embedded image decodes as the 32 x 32 RGBA icon.
Status decode_tray_icon() {
  auto png = tray_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return err("tray icon: Failed to decode tray icon: no PNG loader");
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  if (ok) {
    ok = gdk_pixbuf_loader_close(loader, &error);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  std::string cause;
  if (!ok) {
    cause = error ? error->message : "unknown error";
    if (error) g_error_free(error);
  }
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (ok && !pixbuf) {
    ok = false;
    cause = "no image";
  }
  if (ok && (gdk_pixbuf_get_width(pixbuf) != 32 || gdk_pixbuf_get_height(pixbuf) != 32 ||
             !gdk_pixbuf_get_has_alpha(pixbuf))) {
    g_object_unref(loader);
    return err("tray icon: the icon is not a 32 x 32 RGBA image");
  }
  g_object_unref(loader);
  if (!ok) return err("tray icon: Failed to decode tray icon: " + cause);
  return Ok{};
}

// ---- the icon's pixels on the item ----
//
// The indicator library offers its icon by name only; hosts that cannot resolve names (or whose
// theme lookup fails) would show a "missing icon" face. The item therefore also offers the
// pixels themselves as its IconPixmap: a filter on the session connection that the library
// exports the item on answers Get of that property, and adds it to the GetAll answers, for the
// item's interface. The filter runs on the connection's worker thread; the pixmap is built once
// before it is installed and never changes.

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

struct IconPixmapFilter {
  GVariant* pixmap = nullptr;  // a(iiay), floating reference sunk
  std::mutex mu;
  // GetAll calls of the item's interface awaiting their reply: caller and serial.
  std::set<std::pair<std::string, guint32>> get_all_calls;
};
IconPixmapFilter* g_pixmap_filter = nullptr;

// The icon as a(iiay): width, height, ARGB32 pixels in network byte order.
GVariant* icon_pixmap_variant() {
  auto png = tray_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pb || !gdk_pixbuf_get_has_alpha(pb) || gdk_pixbuf_get_n_channels(pb) != 4) {
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return nullptr;
  }
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  std::vector<guchar> argb(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + size_t(y) * size_t(stride) + size_t(x) * 4;
      guchar* o = argb.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
      o[0] = p[3];
      o[1] = p[0];
      o[2] = p[1];
      o[3] = p[2];
    }
  g_object_unref(loader);
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&b, "(ii@ay)", w, h, bytes);
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

bool is_item_properties_call(GDBusMessage* m, const char* member) {
  if (g_dbus_message_get_message_type(m) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  const gchar* iface = g_dbus_message_get_interface(m);
  const gchar* name = g_dbus_message_get_member(m);
  const gchar* path = g_dbus_message_get_path(m);
  if (!iface || !name || !path || std::strcmp(iface, "org.freedesktop.DBus.Properties") != 0 ||
      std::strcmp(name, member) != 0 ||
      !g_str_has_prefix(path, "/org/ayatana/NotificationItem/"))
    return false;
  return true;
}

GDBusMessage* filter_icon_pixmap(GDBusConnection* conn, GDBusMessage* m, gboolean incoming,
                                 gpointer data) {
  auto* f = static_cast<IconPixmapFilter*>(data);
  if (incoming) {
    GVariant* body = g_dbus_message_get_body(m);
    if (is_item_properties_call(m, "Get") && body &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
      const gchar *iface = nullptr, *prop = nullptr;
      g_variant_get(body, "(&s&s)", &iface, &prop);
      if (std::strcmp(iface, kItemInterface) == 0 && std::strcmp(prop, "IconPixmap") == 0) {
        GDBusMessage* reply = g_dbus_message_new_method_reply(m);
        g_dbus_message_set_body(reply, g_variant_new("(v)", f->pixmap));
        (void)g_dbus_connection_send_message(conn, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                             nullptr, nullptr);
        g_object_unref(reply);
        g_object_unref(m);
        return nullptr;  // answered here
      }
    } else if (is_item_properties_call(m, "GetAll") && body &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
      const gchar* iface = nullptr;
      g_variant_get(body, "(&s)", &iface);
      if (std::strcmp(iface, kItemInterface) == 0) {
        const gchar* sender = g_dbus_message_get_sender(m);
        std::lock_guard lk(f->mu);
        f->get_all_calls.emplace(sender ? sender : "", g_dbus_message_get_serial(m));
      }
    }
    return m;
  }
  if (g_dbus_message_get_message_type(m) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return m;
  {
    const gchar* to = g_dbus_message_get_destination(m);
    std::lock_guard lk(f->mu);
    if (f->get_all_calls.erase({to ? to : "", g_dbus_message_get_reply_serial(m)}) == 0) return m;
  }
  GVariant* body = g_dbus_message_get_body(m);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return m;
  GError* e = nullptr;
  GDBusMessage* copy = g_dbus_message_copy(m, &e);
  if (!copy) {
    if (e) g_error_free(e);
    return m;
  }
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  GVariant* dict = g_variant_get_child_value(body, 0);
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    if (std::strcmp(key, "IconPixmap") != 0) g_variant_builder_add(&props, "{sv}", key, value);
    g_variant_unref(value);
  }
  g_variant_unref(dict);
  g_variant_builder_add(&props, "{sv}", "IconPixmap", f->pixmap);
  g_dbus_message_set_body(copy, g_variant_new("(a{sv})", &props));
  g_object_unref(m);
  return copy;
}

// Installs the filter once, on the shared session connection (the one the library exports on).
void offer_icon_pixmap() {
  if (g_pixmap_filter) return;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!conn) return;
  GVariant* pixmap = icon_pixmap_variant();
  if (!pixmap) {
    g_object_unref(conn);
    return;
  }
  g_pixmap_filter = new IconPixmapFilter{};  // lives as long as the process
  g_pixmap_filter->pixmap = pixmap;
  // The reference is kept: the shared connection lives only while someone holds it, and the
  // library fetches it later; dropped here, it would get a new connection without the filter.
  g_dbus_connection_add_filter(conn, filter_icon_pixmap, g_pixmap_filter, nullptr);
}

// The indicator takes icons by file, so the embedded image is written once into a private
// directory below the temporary directory; both are removed at exit. The directory stays locked
// (flock) while the program runs, which tells a later start that a folder left behind by a
// crashed run is free to remove.
std::filesystem::path g_icon_dir;
std::filesystem::path g_icon_file;
int g_icon_lock = -1;
constexpr const char* kIconDirPrefix = "pixmaron-tray-";
constexpr const char* kIconFileName = "pixmaron-tray-icon.png";

void remove_icon_file() {
  std::error_code ec;
  if (!g_icon_file.empty()) std::filesystem::remove(g_icon_file, ec);
  if (!g_icon_dir.empty()) std::filesystem::remove(g_icon_dir, ec);
}

Status write_icon_file() {
  if (!g_icon_file.empty()) return Ok{};
  sweep_stale_tray_icon_dirs(temp_dir());
  std::string tmpl = (temp_dir() / "pixmaron-tray-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    return err(std::string("tray icon: Failed to create icon directory: ") + std::strerror(errno));
  }
  std::filesystem::path dir = tmpl;
  std::filesystem::path file = dir / "pixmaron-tray-icon.png";
  auto png = tray_icon_png();
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(png.data()),
                           static_cast<gssize>(png.size()), &error)) {
    std::string cause = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    std::error_code ec;
    std::filesystem::remove(dir, ec);
    return err("tray icon: Failed to write icon file: " + cause);
  }
  // Held until the process ends; the descriptor is not inherited.
  int lock = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock >= 0) (void)::flock(lock, LOCK_EX | LOCK_NB);
  g_icon_lock = lock;
  g_icon_dir = dir;
  g_icon_file = file;
  shell::App::add_exit_cleanup(remove_icon_file);
  return Ok{};
}

}  // namespace

void sweep_stale_tray_icon_dirs(const std::filesystem::path& temp) {
  DIR* d = ::opendir(temp.c_str());
  if (!d) return;
  const std::string prefix = kIconDirPrefix;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // mkdtemp's names: the prefix and six letters or digits.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool six = true;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      six &= g_ascii_isalnum(name[i]) != 0;
    if (!six) continue;
    std::filesystem::path path = temp / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A running copy holds the lock: its folder stays.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      (void)::unlinkat(fd, kIconFileName, 0);
      // Only an emptied folder goes; anything else in it keeps it.
      (void)::rmdir(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(d);
}

namespace {

// The indicator library watches the tray host's name and fetches its own bus connection, both
// asynchronously. When the host's name is seen before that connection has arrived (a busy machine),
// the library tries to reach the host without a connection (a GLib critical from
// g_dbus_proxy_new) and never registers with it: the tray stays invisible until the host restarts.
// So once the host is there, the tray looks whether its indicator registered, and builds a fresh
// indicator when it did not.
constexpr const char* kTrayHostName = "org.kde.StatusNotifierWatcher";
constexpr guint kRegisteredWithinMs = 2000;
constexpr int kMaxRebuilds = 3;

void* new_indicator(const IndicatorApi& api, GtkWidget* menu) {
  std::string dir = g_icon_dir.string();
  // The icon is named as a theme icon found in the icon directory, which the item offers as its
  // icon theme path: tray hosts resolve names there, while many cannot open a file path given as
  // the icon's name.
  const std::string name = g_icon_file.stem().string();
  void* indicator =
      api.new_with_path(kMainTrayId, name.c_str(), kCategoryApplicationStatus, dir.c_str());
  if (!indicator) return nullptr;
  api.set_title(indicator, kMainTrayTooltip);
  api.set_menu(indicator, GTK_MENU(menu));
  api.set_status(indicator, kStatusActive);
  return indicator;
}

// Whether the indicator says it registered with a tray host; nullopt when it cannot say.
std::optional<bool> indicator_registered(void* indicator) {
  if (!indicator || !g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "connected"))
    return std::nullopt;
  gboolean connected = FALSE;
  g_object_get(G_OBJECT(indicator), "connected", &connected, nullptr);
  return connected != FALSE;
}

gboolean on_registration_due(gpointer) {
  auto tray = find_tray(kMainTrayId);
  if (!tray) return G_SOURCE_REMOVE;
  tray->recheck = 0;
  if (indicator_registered(tray->indicator).value_or(true)) return G_SOURCE_REMOVE;
  if (tray->rebuilds >= kMaxRebuilds) {
    std::fputs("Tray: the icon did not register with the tray host\n", stderr);
    return G_SOURCE_REMOVE;
  }
  ++tray->rebuilds;
  std::fputs("Tray: the icon has not registered with the tray host; building it again\n", stderr);
  // The old indicator holds a reference to itself after the miss, so releasing it would not end
  // it: it is disposed, which takes its objects off the bus before the new one exports the same
  // paths. It is not released afterwards, as a second dispose (when the last reference goes)
  // releases one of its members twice. The new one gets a menu of its own, as a language change
  // does.
  g_object_run_dispose(G_OBJECT(tray->indicator));
  GtkWidget* menu = realize_menu(tray->model);
  tray->indicator = new_indicator(tray->api, menu);
  if (tray->menu) g_object_unref(tray->menu);
  tray->menu = menu;
  if (tray->indicator)
    tray->recheck = g_timeout_add(kRegisteredWithinMs, on_registration_due, nullptr);
  return G_SOURCE_REMOVE;
}

void on_tray_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  auto tray = find_tray(kMainTrayId);
  if (!tray) return;
  tray->rebuilds = 0;
  if (tray->recheck) g_source_remove(tray->recheck);
  tray->recheck = g_timeout_add(kRegisteredWithinMs, on_registration_due, nullptr);
}

void on_tray_host_vanished(GDBusConnection*, const gchar*, gpointer) {
  auto tray = find_tray(kMainTrayId);
  if (!tray || !tray->recheck) return;
  g_source_remove(tray->recheck);
  tray->recheck = 0;
}

}  // namespace

Status create_main_tray_with(std::shared_ptr<CallbackTarget> target) {
  auto language = current_tray_language();
  auto model = build_tray_menu(language);
  if (!model.ok()) return err(model.error());
  if (auto s = decode_tray_icon(); !s.ok()) return s;
  auto api = load_indicator_api();
  if (!api.ok()) return err(api.error());
  if (auto s = write_icon_file(); !s.ok()) return s;
  offer_icon_pixmap();

  auto tray = std::make_shared<MainTray>();
  tray->api = *api;
  tray->target = std::move(target);
  tray->model = std::move(*model);
  tray->menu = realize_menu(tray->model);
  tray->indicator = new_indicator(tray->api, tray->menu);
  if (!tray->indicator) {
    g_object_unref(tray->menu);
    return err("Failed to create tray icon: the indicator was not created");
  }
  if (indicator_registered(tray->indicator)) {
    tray->host_watch =
        g_bus_watch_name(G_BUS_TYPE_SESSION, kTrayHostName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                         on_tray_host_appeared, on_tray_host_vanished, nullptr, nullptr);
  }
  std::lock_guard lk(g_tray_mu);
  g_trays[kMainTrayId] = std::move(tray);
  return Ok{};
}

Status create_main_tray(shell::App& app) {
  return create_main_tray_with(shell_callback_target(app));
}

void destroy_main_tray() {
  std::shared_ptr<MainTray> tray;
  {
    std::lock_guard lk(g_tray_mu);
    auto it = g_trays.find(kMainTrayId);
    if (it == g_trays.end()) return;
    tray = it->second;
    g_trays.erase(it);
  }
  if (tray->host_watch) g_bus_unwatch_name(tray->host_watch);
  if (tray->recheck) g_source_remove(tray->recheck);
  if (tray->indicator) g_object_unref(tray->indicator);
  if (tray->menu) g_object_unref(tray->menu);
}

Status refresh_tray(const std::optional<std::string>& language) {
  if (language) {
    auto guard = language_slot().lock();
    if (!guard.poisoned()) *guard = normalize_tray_language(*language);
  }
  auto lang = current_tray_language();
  auto tray = find_tray(kMainTrayId);
  if (!tray) return err("Tray icon not found");
  auto model = build_tray_menu(lang);
  if (!model.ok()) return err("Failed to build menu: " + model.error());
  GtkWidget* menu = realize_menu(*model);
  tray->api.set_menu(tray->indicator, GTK_MENU(menu));
  if (tray->menu) g_object_unref(tray->menu);
  tray->menu = menu;
  tray->model = std::move(*model);
  return Ok{};
}

Status update_tray_shortcut_texts(ShortcutTexts texts) {
  {
    auto guard = shortcut_texts().lock();
    if (guard.poisoned()) return err("poisoned lock: another task failed inside");
    *guard = std::move(texts);
  }
  return refresh_tray(std::nullopt);
}

TrayMenu current_tray_menu() {
  auto tray = find_tray(kMainTrayId);
  return tray ? tray->model : TrayMenu{};
}

void reset_tray_state_for_tests() {
  // The icon folder goes too (a test process never runs the exit clean-up); the next tray
  // writes a fresh one.
  remove_icon_file();
  if (g_icon_lock >= 0) ::close(g_icon_lock);
  g_icon_lock = -1;
  g_icon_dir.clear();
  g_icon_file.clear();
  {
    auto guard = language_slot().lock();
    guard->reset();
  }
  language_slot().clear_poison();
  {
    auto guard = shortcut_texts().lock();
    guard->reset();
  }
  shortcut_texts().clear_poison();
}

namespace {
template <class T>
void poison_by_throwing(Guarded<T>& g) {
  try {
    auto guard = g.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}
}  // namespace

void poison_tray_shortcut_texts_for_tests() { poison_by_throwing(shortcut_texts()); }
void poison_tray_language_for_tests() { poison_by_throwing(language_slot()); }

// ---- commands ----

namespace {

std::optional<std::string> read_shortcut_map(const json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  for (const auto& [key, text] : value.items()) {
    if (!text.is_string()) return invalid_type(text, "a string");
  }
  return std::nullopt;
}
PIXMARON_RECORD_READER("ShortcutMap", read_shortcut_map);

}  // namespace

PIXMARON_COMMAND(update_tray_language) {
  auto s = refresh_tray(ctx.text("language"));
  if (!s.ok()) return err(json(s.error()));
  return json(nullptr);
}

PIXMARON_COMMAND(update_tray_shortcuts) {
  ShortcutTexts texts;
  for (const auto& [key, text] : ctx.record("shortcuts").items()) {
    texts[key] = text.get<std::string>();
  }
  auto s = update_tray_shortcut_texts(std::move(texts));
  if (!s.ok()) return err(json(s.error()));
  return json(nullptr);
}

}  // namespace pixmaron::app

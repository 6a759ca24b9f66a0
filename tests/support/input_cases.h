// Input that cannot be rendered, as a user types it into either front end, and the one message
// each case must give. The input checks, the window and lumerio-render are held to the same table.
#pragma once

namespace input_cases {

struct InputCase {
    const char* name;
    const char* hook;
    const char* bullets;  // the benefits field: one benefit a line
    const char* cta;
    const char* link;
    int photos;
    const char* title;
    const char* text;
};

inline constexpr InputCase BAD_INPUT[] = {
    {"empty form", "", "", "", "", 0, "Липсва текст", "Впиши куката (точка 1)."},
    {"hook of spaces only", "   ", "Бързо", "Купи", "", 1, "Липсва текст",
     "Впиши куката (точка 1)."},
    {"benefits of blank lines", "Кука", "  \n\t\n", "Купи", "", 1, "Липсва текст",
     "Впиши поне едно предимство (точка 2)."},
    {"neither cta nor photos, with a link", "Кука", "Бързо", " ", "shop.bg", 0, "Липсва текст",
     "Впиши призив за действие (точка 3)."},
    {"no photos", "Кука", "Бързо", "Купи", "0888", 0, "Липсват снимки",
     "Добави поне една снимка (точка 5)."},
    {"six photos", "Кука", "Бързо", "Купи", "", 6, "Твърде много снимки",
     "Избрани са 6 снимки, а може да са най-много 5 (точка 5)."},
    {"an emoji no caption font has", "Парти 🥳", "Бързо", "Купи", "", 1,
     "Знак, който не може да се покаже",
     "Знакът „🥳“ (U+1F973) не може да се покаже "
     "в надписите. Махни го от текста (точка 1)."},
};

}  // namespace input_cases

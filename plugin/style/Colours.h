#pragma once

#include <juce_graphics/juce_graphics.h>

// The house palette. Every painting component takes its colours from here so
// the whole window stays in one dark-blue, chrome-lit key.
namespace talwick::colours
{
inline const juce::Colour bg         { 0xff040a18 }; // window background
inline const juce::Colour panel      { 0xff0b1836 }; // panels
inline const juce::Colour grid       { 0xff152238 }; // grid lines
inline const juce::Colour text       { 0xffd3e2f2 }; // main text
inline const juce::Colour dim        { 0xff6f81a0 }; // secondary and disabled text
inline const juce::Colour chromeHi   { 0xffe4f2ff }; // chrome highlight
inline const juce::Colour chromeMid  { 0xff7db8ec }; // chrome borders
inline const juce::Colour chromeDeep { 0xff2c5f9e }; // chrome shadow tone
inline const juce::Colour accent     { 0xff00e5ff }; // cyan accent, glows, values
inline const juce::Colour accentSoft { 0xffa4f4ff }; // soft accent text
inline const juce::Colour handle     { 0xffffb300 }; // amber handles
inline const juce::Colour curve      { 0xffeaf4ff }; // response curve
inline const juce::Colour lcdBg      { 0xff030711 }; // value-display background
inline const juce::Colour lcdText    { 0xff8fefff }; // value-display text
} // namespace talwick::colours
